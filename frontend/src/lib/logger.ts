// Front-end log: errors and warnings go to the web view's console; nothing reaches the core's log.
export const logger = {
  error(message: string, ...values: unknown[]): void {
    console.error(message, ...values);
  },
  warn(message: string, ...values: unknown[]): void {
    console.warn(message, ...values);
  },
  info(_message: string, ..._values: unknown[]): void {},
  debug(_message: string, ..._values: unknown[]): void {},
};
