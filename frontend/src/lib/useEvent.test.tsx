import { expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { installFakeBridge } from "../bridge/fake";
import { useEvent } from "./useEvent";

function Listener({ onPayload }: { onPayload: (p: unknown) => void }) {
  useEvent("navigate-tab", onPayload);
  return null;
}

it("removes a listener whose registration completes after the unmount", async () => {
  const fake = installFakeBridge();
  const realListen = fake.listen.bind(fake);
  let confirm!: () => void;
  fake.listen = (event, handler) =>
    new Promise((resolve) => {
      confirm = () => resolve(realListen(event, handler));
    });
  const onPayload = vi.fn();
  const view = render(<Listener onPayload={onPayload} />);
  view.unmount();
  await act(async () => confirm());
  fake.fire("navigate-tab", "history");
  expect(onPayload).not.toHaveBeenCalled();
  expect(fake.listenerCount("navigate-tab")).toBe(0);
});
