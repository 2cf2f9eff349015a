(() => {
  if (window.__OREVANI__) return;
  const label = __OREVANI_LABEL__;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  const post = (message) => window.webkit.messageHandlers.orevani.postMessage(message);

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        post({ id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        pending.delete(id);
        reject(e);
      }
    });
  }

  function listen(event, handler) {
    const id = nextListener++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return Promise.resolve(() => {
      const current = listeners.get(event);
      if (current) current.delete(id);
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: String(event), payload: payload === undefined ? null : payload })
      .then(() => undefined);
  }

  function reply(message) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (Object.prototype.hasOwnProperty.call(message, 'error')) call.reject(message.error);
    else call.resolve(message.ok === undefined ? null : message.ok);
  }

  function dispatch(message) {
    const handlers = listeners.get(message.event);
    if (!handlers) return 0;
    for (const handler of Array.from(handlers.values())) {
      try {
        handler({ event: message.event, payload: message.payload });
      } catch (e) {
        console.error('Event handler failed:', e);
      }
    }
    return handlers.size;
  }

  Object.defineProperty(window, '__OREVANI__', {
    value: Object.freeze({ invoke, listen, emit, label, __reply: reply, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();
