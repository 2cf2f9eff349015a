import { useEffect, useRef, useState, type KeyboardEvent } from "react";

const isMac = () =>
  typeof navigator !== "undefined" &&
  /mac/i.test(`${(navigator as { platform?: string }).platform ?? ""} ${navigator.userAgent}`);

/**
 * Enter-key handler that leaves input-method composition alone: the Enter that confirms a
 * conversion never submits. On macOS that Enter arrives just after compositionend, hence the
 * short grace period.
 */
export function submitOnEnter<E extends HTMLElement = HTMLInputElement>(
  handler: (e: KeyboardEvent<E>) => void,
  delay = 100,
) {
  let composing = false;
  let justEnded = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    onCompositionStart() {
      composing = true;
    },
    onCompositionEnd() {
      composing = false;
      if (isMac()) {
        justEnded = true;
        clearTimeout(timer);
        timer = setTimeout(() => {
          justEnded = false;
        }, delay);
      }
    },
    onKeyDown(e: KeyboardEvent<E>) {
      if (e.key !== "Enter") return;
      if (composing || justEnded || e.nativeEvent.isComposing || e.keyCode === 229) return;
      e.preventDefault();
      handler(e);
    },
    /** Cancels the grace timer; call when the field unmounts. */
    cancel() {
      clearTimeout(timer);
    },
  };
}

/** `submitOnEnter` kept across renders, its timer cancelled on unmount. */
export function useSubmitOnEnter<E extends HTMLElement = HTMLInputElement>(
  handler: (e: KeyboardEvent<E>) => void,
  delay = 100,
) {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const [handlers] = useState(() => submitOnEnter<E>((e) => handlerRef.current(e), delay));
  useEffect(() => () => handlers.cancel(), [handlers]);
  const { onCompositionStart, onCompositionEnd, onKeyDown } = handlers;
  return { onCompositionStart, onCompositionEnd, onKeyDown };
}
