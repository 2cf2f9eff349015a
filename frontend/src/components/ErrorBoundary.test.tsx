import { expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { ErrorBoundary } from "./ErrorBoundary";

function Broken(): never {
  throw new Error("boom");
}

it("replaces the tree by the fallback panel and logs the error", () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => {});
  render(
    <ErrorBoundary>
      <p>content</p>
      <Broken />
    </ErrorBoundary>,
  );
  expect(screen.getByText("An unexpected error occurred.")).toBeTruthy();
  expect(screen.getByRole("button", { name: "Reload" })).toBeTruthy();
  expect(screen.queryByText("content")).toBeNull();
  expect(error).toHaveBeenCalledWith("Uncaught error in component tree:", expect.any(Error), expect.any(String));
  error.mockRestore();
});
