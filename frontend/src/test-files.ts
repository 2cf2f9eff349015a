// Choosing a file in a hidden file input, for the screen tests: resolves once the screen has
// read it and everything that followed from the read has settled.
import { vi } from "vitest";
import { act, fireEvent } from "@testing-library/react";

export function fileRead(): Promise<void> {
  const readAsText = FileReader.prototype.readAsText;
  return new Promise((resolve) => {
    vi.spyOn(FileReader.prototype, "readAsText").mockImplementationOnce(function (this: FileReader, blob, encoding) {
      this.addEventListener("loadend", () => setTimeout(resolve, 0));
      readAsText.call(this, blob, encoding);
    });
  });
}

export async function chooseFile(input: HTMLElement, text: string, name = "list.csv"): Promise<void> {
  const read = fileRead();
  await act(async () => {
    fireEvent.change(input, { target: { files: [new File([text], name)] } });
    await read;
  });
}
