import { useEffect, useRef } from "react";
import type { EventName, EventPayloads } from "../bindings/commands";
import { listen } from "../bridge";
import { logger } from "./logger";

/**
 * Listens to an event of the core's table while the component is mounted, the payload typed
 * from that table. The latest handler is always called; an unmount before the registration
 * completed still removes the listener.
 */
export function useEvent<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): void {
  const ref = useRef(handler);
  ref.current = handler;
  useEffect(() => {
    let active = true;
    const pending = listen(event, (e) => {
      if (active) ref.current(e.payload);
    });
    pending.catch((e) => logger.warn(`Failed to listen to ${event}:`, e));
    return () => {
      active = false;
      pending.then((unlisten) => unlisten()).catch(() => {});
    };
  }, [event]);
}
