// The framework's page API, added to every page of an app window at document creation, in the main
// frame only: window.__QOR__. The README's "Page API for the service's web developers" describes it.
(function () {
  'use strict';
  if (window !== window.top || window.__QOR__) return;
  var transport = window.qt && window.qt.webChannelTransport;
  if (!transport) return;

  var QWebChannel = (function () {
    var module = {exports: {}};
    /*QWEBCHANNEL*/
    return module.exports.QWebChannel || QWebChannel;
  })();

  var pending = new Map();
  var handlers = new Map();
  var queued = [];
  var bridge = null;
  var token = '';
  var nextCallId = 1;
  var nextHandlerId = 1;

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      if (typeof command !== 'string') {
        reject('invoke: the command must be a text');
        return;
      }
      var callId = String(nextCallId++);
      var payload = args === undefined || args === null ? {} : args;
      pending.set(callId, {resolve: resolve, reject: reject});
      if (bridge) {
        send(callId, command, payload);
      } else {
        queued.push([callId, command, payload]);
      }
    });
  }

  // Texts in a call's arguments, answers and events larger than this travel in parts: the web
  // engine copies every message several times over, for one of megabytes into memory it has to
  // fault in anew, and past 64 KiB a message takes its slow path.
  var kPartChars = 30000;

  // Parts of texts on their way to the program, in UTF-16 units; the program acknowledges each
  // part, and each call that follows its parts, as it takes them. Past this, what is left waits
  // here, in the page, in the order sent: a page that does not await its calls keeps its texts
  // itself instead of piling them up in front of the program, and the calls without large texts
  // never wait behind them there.
  var kUnitsInFlight = 1024 * 1024;
  var unitsInFlight = 0;
  var outbox = [];

  // Sends `message(done)` once what is in flight leaves room for `units` (at once when nothing
  // is); `done` is to run when the program has taken it.
  function post(units, message) {
    outbox.push({units: units, message: message});
    sendFromOutbox();
  }

  function sendFromOutbox() {
    while (outbox.length > 0 &&
           (unitsInFlight === 0 || unitsInFlight + outbox[0].units <= kUnitsInFlight)) {
      var next = outbox.shift();
      unitsInFlight += next.units;
      next.message(taken(next.units));
    }
  }

  function taken(units) {
    return function () {
      unitsInFlight -= units;
      sendFromOutbox();
    };
  }

  // A command that answers at once answers through the call's own reply (a large answer's last
  // part, after the parts before it); a later answer comes as the signal `answered` or
  // `answerPart`.
  function send(callId, command, payload) {
    var apart = largeTexts(payload);
    if (apart.length === 0) {
      bridge.call(token, callId, command, payload, immediateAnswer(callId));
      return;
    }
    var rest = Object.assign({}, payload);
    var texts = apart.map(function (name) {
      sendInParts(callId, name, payload[name]);
      delete rest[name];
      return [name, payload[name].length];
    });
    var answer = immediateAnswer(callId);
    post(0, function (done) {
      bridge.callWithTexts(token, callId, command, rest, texts, function (immediate) {
        done();
        answer(immediate);
      });
    });
  }

  // The names of the arguments that are large texts: they go apart, before the call.
  function largeTexts(payload) {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return [];
    if (typeof payload.toJSON === 'function') return [];
    return Object.keys(payload).filter(function (name) {
      var value = payload[name];
      return typeof value === 'string' && value.length > kPartChars;
    });
  }

  function sendInParts(callId, name, text) {
    for (var start = 0; start < text.length; ) {
      var end = Math.min(start + kPartChars, text.length);
      var lastUnit = text.charCodeAt(end - 1);
      // A part never ends inside a surrogate pair.
      if (end < text.length && lastUnit >= 0xd800 && lastUnit <= 0xdbff) end--;
      postPart(callId, name, text, start, end);
      start = end;
    }
  }

  // The part is cut from the text only as it goes, so the page keeps no second copy of it.
  function postPart(callId, name, text, start, end) {
    post(end - start, function (done) {
      bridge.textPart(token, callId, name, text.substring(start, end), done);
    });
  }

  function immediateAnswer(callId) {
    return function (immediate) {
      if (!immediate) return;
      if (immediate.length === 2) {
        onAnswer(token, callId, immediate[0], immediate[1]);
      } else if (immediate.length === 3) {
        // A text as it stands, or the last part of an answer in parts after the parts before it.
        onAnswerPart(token, callId, immediate[0], immediate[1], immediate[2], true);
      }
    };
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler must be a function');
    return invoke('plugin:event|listen', {event: event, handler: 0}).then(function (eventId) {
      var byEvent = handlers.get(event);
      if (!byEvent) {
        byEvent = new Map();
        handlers.set(event, byEvent);
      }
      var handlerId = nextHandlerId++;
      byEvent.set(handlerId, handler);
      return function unlisten() {
        byEvent.delete(handlerId);
        invoke('plugin:event|unlisten', {event: event, eventId: eventId}).catch(function () {});
      };
    });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', {event: event, payload: payload === undefined ? null : payload});
  }

  function once(event, handler) {
    var unlistenPromise = listen(event, function (message) {
      unlistenPromise.then(function (unlisten) {
        unlisten();
      });
      handler(message);
    });
    return unlistenPromise;
  }

  // Answers and events carry the token of the document they are for: another document's are
  // dropped. An answer's value comes as JSON text, parsed here, so that every key stays a key.
  function onAnswer(tag, callId, ok, json) {
    if (tag !== token || !pending.has(callId)) return;
    settleParsed(callId, ok, json);
  }

  function settleParsed(callId, ok, json) {
    var value;
    try {
      value = JSON.parse(json);
    } catch (error) {
      // An answer that cannot be read is a failure, never a call left waiting.
      settle(callId, false, 'the answer could not be read: ' + error);
      return;
    }
    settle(callId, ok, value);
  }

  var answerParts = new Map();
  function onAnswerPart(tag, callId, ok, json, part, last) {
    if (tag !== token || !pending.has(callId)) return;
    var parts = answerParts.get(callId);
    if (!parts) {
      parts = [];
      answerParts.set(callId, parts);
    }
    parts.push(part);
    if (!last) return;
    answerParts.delete(callId);
    var text = parts.join('');
    if (json) {
      settleParsed(callId, ok, text);
    } else {
      settle(callId, ok, text);
    }
  }

  function settle(callId, ok, value) {
    var entry = pending.get(callId);
    if (!entry) return;
    pending.delete(callId);
    if (ok) {
      entry.resolve(value);
    } else {
      entry.reject(value);
    }
  }

  function onEvent(tag, number, name, payloadJson) {
    if (tag !== token) return;
    try {
      deliverEvent(name, payloadJson);
    } finally {
      // Only an event that keeps its producer waiting is numbered.
      if (number > 0) handled(number);
    }
  }

  function deliverEvent(name, payloadJson) {
    var byEvent = handlers.get(name);
    if (!byEvent) return;
    var payload = JSON.parse(payloadJson);
    byEvent.forEach(function (handler) {
      try {
        handler({event: name, payload: payload});
      } catch (error) {
        console.error(error);
      }
    });
  }

  // The parts of one event come one after another.
  var eventParts = [];
  var eventPartsNumber = 0;
  function onEventPart(tag, number, name, part, last) {
    if (tag !== token) return;
    if (number !== eventPartsNumber) {
      eventParts = [];
      eventPartsNumber = number;
    }
    eventParts.push(part);
    if (!last) return;
    var payloadJson = eventParts.join('');
    eventParts = [];
    onEvent(tag, number, name, payloadJson);
  }

  // The bridge learns which of its numbered events the page has handled, so a producer can wait
  // for a page that falls behind: every few events, or a moment after the last one.
  var kAcknowledgeEvery = 16;
  var handledNumber = 0;
  var acknowledgedNumber = 0;
  var acknowledgeLater = false;
  function handled(number) {
    handledNumber = number;
    if (handledNumber - acknowledgedNumber >= kAcknowledgeEvery) {
      acknowledge();
    } else if (!acknowledgeLater) {
      acknowledgeLater = true;
      setTimeout(acknowledge, 2);
    }
  }
  function acknowledge() {
    acknowledgeLater = false;
    if (handledNumber === acknowledgedNumber) return;
    acknowledgedNumber = handledNumber;
    bridge.handled(token, handledNumber);
  }

  var CustomEventType = window.CustomEvent;
  var dispatchOnWindow = window.dispatchEvent.bind(window);
  function onDomEvent(tag, name, detail) {
    if (tag !== token) return;
    dispatchOnWindow(new CustomEventType(name, {detail: detail}));
  }

  // The transport takes one message handler; another client on it (a page's own QWebChannel, or a
  // handler wrapped around this one) is given every message but this channel's own answers, and
  // cannot take this channel's messages away. This channel's message ids start far above where
  // another client's start, so the two never answer each other.
  var kOwnIdsFrom = Math.pow(2, 40);
  function shareTransport(channel) {
    var own = transport.onmessage;
    var other = null;
    var handling = false;
    function onmessage(message) {
      // A handler that passes a message on to the one it replaced reaches this again.
      if (handling) return;
      if (!other) return own(message);
      handling = true;
      try {
        var data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
        var answer = data.type === 10;
        var mine = answer && Object.prototype.hasOwnProperty.call(channel.execCallbacks, data.id);
        if (mine || !answer) handOn(own, data);
        if (other && !mine) handOn(other, data);
      } finally {
        handling = false;
      }
    }
    function handOn(handler, data) {
      try {
        handler({data: data});
      } catch (error) {
        console.error(error);
      }
    }
    Object.defineProperty(transport, 'onmessage', {
      configurable: false,
      enumerable: true,
      get: function () {
        return onmessage;
      },
      set: function (handler) {
        other = typeof handler === 'function' ? handler : null;
      },
    });
  }

  // The bridge hands out no token while the program's own navigation of this window is still
  // pending; the document asks again until it gets one.
  var connectTries = 0;
  function askToken(methods) {
    methods.open(function (given) {
      if (!given) {
        if (++connectTries < 600) {
          setTimeout(function () {
            askToken(methods);
          }, 100);
        }
        return;
      }
      token = given;
      bridge = methods;
      queued.forEach(function (call) {
        send(call[0], call[1], call[2]);
      });
      queued = [];
    });
  }
  // The bridge's methods by their full signatures, which the channel invokes by index: by name,
  // the native side would weigh every method of that name against the arguments on every call.
  function methodsOf(object) {
    return {
      open: object['open()'],
      call: object['call(QString,QString,QString,QJsonValue)'],
      textPart: object['textPart(QString,QString,QString,QString)'],
      callWithTexts: object['callWithTexts(QString,QString,QString,QJsonValue,QJsonArray)'],
      handled: object['handled(QString,double)'],
    };
  }
  var channel = new QWebChannel(transport, function (ready) {
    ready.execId = kOwnIdsFrom;
    var object = ready.objects.__qor_bridge;
    object.answered.connect(onAnswer);
    object.eventArrived.connect(onEvent);
    object.answerPart.connect(onAnswerPart);
    object.eventPart.connect(onEventPart);
    object.domEvent.connect(onDomEvent);
    askToken(methodsOf(object));
  });
  shareTransport(channel);

  function plugin(name, command, args) {
    return invoke('plugin:' + name + '|' + command, args);
  }

  // The notification plugin sends each registered handler its own copy of an event, naming it.
  var nextNotificationHandler = 1;
  function notificationListener(pluginEvent, pageEvent, handler) {
    if (typeof handler !== 'function') return Promise.reject('the handler must be a function');
    var handlerId = nextNotificationHandler++;
    return listen(pageEvent, function (message) {
      if (message.payload.handler === handlerId) handler(message.payload);
    }).then(function (unlisten) {
      return plugin('notification', 'register_listener', {event: pluginEvent, handler: handlerId})
        .then(function () {
          return unlisten;
        });
    });
  }

  var api = {
    invoke: invoke,
    listen: listen,
    once: once,
    emit: emit,
    deepLink: {
      getCurrent: function () {
        return plugin('deep-link', 'get_current');
      },
      onOpenUrl: function (handler) {
        return listen('deep-link://new-url', function (message) {
          handler(message.payload);
        });
      },
    },
    globalShortcut: {
      register: function (shortcut) {
        return plugin('global-shortcut', 'register', {shortcuts: [shortcut]});
      },
      unregister: function (shortcut) {
        return plugin('global-shortcut', 'unregister', {shortcuts: [shortcut]});
      },
      isRegistered: function (shortcut) {
        return plugin('global-shortcut', 'is_registered', {shortcut: shortcut});
      },
    },
    log: {
      trace: function (message) {
        return plugin('log', 'log', {level: 1, message: String(message)});
      },
      debug: function (message) {
        return plugin('log', 'log', {level: 2, message: String(message)});
      },
      info: function (message) {
        return plugin('log', 'log', {level: 3, message: String(message)});
      },
      warn: function (message) {
        return plugin('log', 'log', {level: 4, message: String(message)});
      },
      error: function (message) {
        return plugin('log', 'log', {level: 5, message: String(message)});
      },
    },
    notification: {
      isPermissionGranted: function () {
        return plugin('notification', 'is_permission_granted');
      },
      requestPermission: function () {
        return plugin('notification', 'request_permission');
      },
      sendNotification: function (options) {
        var value = typeof options === 'string' ? {title: options} : options;
        return plugin('notification', 'notify', {options: value});
      },
      registerActionTypes: function (types) {
        return plugin('notification', 'register_action_types', {types: types});
      },
      pending: function () {
        return plugin('notification', 'get_pending');
      },
      cancel: function (ids) {
        return plugin('notification', 'cancel', {notifications: ids});
      },
      active: function () {
        return plugin('notification', 'get_active');
      },
      removeActive: function (notifications) {
        return plugin('notification', 'remove_active', {notifications: notifications});
      },
      removeAllActive: function () {
        return plugin('notification', 'remove_active');
      },
      createChannel: function (channel) {
        return plugin('notification', 'create_channel', channel);
      },
      removeChannel: function (id) {
        return plugin('notification', 'delete_channel', {id: id});
      },
      channels: function () {
        return plugin('notification', 'list_channels');
      },
      onAction: function (handler) {
        return notificationListener('actionPerformed', 'notification://action-performed', handler);
      },
      onNotificationReceived: function (handler) {
        return notificationListener('notification', 'notification://shown', handler);
      },
    },
    opener: {
      openUrl: function (url) {
        return plugin('opener', 'open_url', {url: url});
      },
      openPath: function (path) {
        return plugin('opener', 'open_path', {path: path});
      },
      revealItemInDir: function (path) {
        return plugin('opener', 'reveal_item_in_dir', {path: path});
      },
    },
    process: {
      exit: function (code) {
        return plugin('process', 'exit', {code: code === undefined ? 0 : code});
      },
      relaunch: function () {
        return plugin('process', 'restart');
      },
    },
    updater: {
      check: function (options) {
        return plugin('updater', 'check', options || {});
      },
    },
  };
  Object.defineProperty(window, '__QOR__', {value: Object.freeze(api), enumerable: false});

  // Links that would open a new window, or a Ctrl/Shift click on a link, open in the system's
  // handler instead.
  var openerProtocols = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = event.composedPath();
    var link = null;
    for (var i = 0; i < path.length; i++) {
      if (path[i] instanceof HTMLAnchorElement) {
        link = path[i];
        break;
      }
    }
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    if (openerProtocols.indexOf(link.protocol) < 0) return;
    event.preventDefault();
    api.opener.openUrl(link.href).catch(function () {});
  });
})();
