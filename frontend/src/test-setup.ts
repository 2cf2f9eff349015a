import { afterEach } from "vitest";
import { cleanup } from "@testing-library/react";

afterEach(() => {
  cleanup();
  delete (window as { __OREVANI__?: unknown }).__OREVANI__;
});
