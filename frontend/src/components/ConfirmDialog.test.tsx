import { beforeEach, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import i18n from "../i18n";
import { ConfirmDialog, confirmDialog } from "./ConfirmDialog";

beforeEach(async () => {
  await i18n.changeLanguage("ja");
});

it("answers false at once without a host", async () => {
  await expect(confirmDialog("delete?")).resolves.toBe(false);
});

it("shows queued requests one after the other; Escape, backdrop and buttons settle them", async () => {
  render(<ConfirmDialog />);
  let first!: Promise<boolean>, second!: Promise<boolean>, third!: Promise<boolean>;
  act(() => {
    first = confirmDialog("first\nline two", { variant: "destructive" });
    second = confirmDialog("second");
    third = confirmDialog("third");
  });
  expect(screen.getByRole("dialog").textContent).toContain("first");
  expect(screen.getByText("キャンセル")).toBeTruthy();
  expect(screen.queryByText("second")).toBeNull();

  fireEvent.mouseDown(screen.getByText(/first/)); // inside the dialog: nothing
  fireEvent.keyDown(window, { key: "Escape" });
  await expect(first).resolves.toBe(false);

  fireEvent.click(screen.getByText("OK"));
  await expect(second).resolves.toBe(true);

  fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
  await expect(third).resolves.toBe(false);
  expect(screen.queryByRole("dialog")).toBeNull();
});
