import { useEffect, useRef } from "react";
import { listen } from "../bridge";
import { logger } from "./logger";

/**
 * Listens to a shell event while the component is mounted. The latest handler is always
 * called; an unmount before the registration completed still removes the listener.
 */
export function useEvent<T>(event: string, handler: (payload: T) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let active = true;
    const pending = listen<T>(event, (e) => {
      if (active) ref.current(e.payload);
    });
    pending.catch((e) => logger.warn(`Failed to listen to ${event}:`, e));
    return () => {
      active = false;
      pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [event]);
}
