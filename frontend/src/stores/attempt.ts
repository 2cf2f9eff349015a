import type { CommandResult } from "../bindings/commands";
import { logger } from "../lib/logger";

/**
 * Runs a fallible command; answers its data, or null after logging `failure` with the error
 * (an error answer or a thrown one alike) and handing it to `shown`, when given. Never throws.
 */
export async function attempt<T>(
  failure: string,
  call: () => Promise<CommandResult<T>>,
  shown?: (error: unknown) => void,
): Promise<{ data: T } | null> {
  try {
    const r = await call();
    if (r.status === "ok") return { data: r.data };
    logger.error(failure, r.error);
    shown?.(r.error);
  } catch (e) {
    logger.error(failure, e);
    shown?.(e instanceof Error ? e.message : e);
  }
  return null;
}
