(() => {
  if (window.__OREVANI__) return;
  const label = __OREVANI_LABEL__;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;

  const post = (message) => window.webkit.messageHandlers.orevani.postMessage(message);
  // Polled several times a second by the widget: sent by name alone and answered in the same
  // round trip with the answer's text.
  const polled = new Set(__OREVANI_POLLED_COMMANDS__);

  const maxChars = __OREVANI_MAX_MESSAGE_CHARS__;
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

  // The arguments as JSON text, or the reason they cannot travel: the shell reads only JSON, so
  // what JSON cannot carry whole is refused here instead of being lost on the way.
  function serialise(name, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args, (key, value) => {
        const kind = typeof value;
        if (kind === 'function' || kind === 'symbol' || kind === 'bigint')
          throw new TypeError('a ' + kind + ' at "' + key + '" cannot be sent');
        if (kind === 'string' && loneSurrogate.test(value))
          throw new TypeError('a string at "' + key + '" holds a lone surrogate');
        return value;
      });
    } catch (e) {
      return { error: 'invalid args for command `' + name + '`: ' + (e && e.message ? e.message : String(e)) };
    }
    if (text === undefined) return { error: 'invalid args for command `' + name + '`: nothing to send' };
    if (text.length > maxChars)
      return { error: 'invalid args for command `' + name + '`: the message is larger than the limit of 64 MiB' };
    return { text };
  }

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const name = String(cmd);
      const body = serialise(name, args);
      if (body.error !== undefined) {
        reject(body.error);
        return;
      }
      if (polled.has(name) && body.text === '{}') {
        window.webkit.messageHandlers.orevaniPolled.postMessage(name).then(
          (text) => settle(JSON.parse(text), resolve, reject),
          (e) => reject(String(e && e.message ? e.message : e)),
        );
        return;
      }
      const id = nextCall++;
      pending.set(id, { resolve, reject });
      try {
        post({ id, cmd: name, argsJson: body.text, size: body.text.length });
      } catch (e) {
        pending.delete(id);
        reject('invalid args for command `' + name + '`: ' + (e && e.message ? e.message : String(e)));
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

  function settle(message, resolve, reject) {
    if (Object.prototype.hasOwnProperty.call(message, 'error')) reject(message.error);
    else resolve(message.ok === undefined ? null : message.ok);
  }

  function reply(message) {
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    settle(message, call.resolve, call.reject);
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
