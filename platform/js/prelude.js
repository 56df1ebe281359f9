// The runtime's JavaScript half, evaluated before the bundle. It receives the runtime's private
// native interface and returns the hooks the runtime calls; neither is reachable from the bundle.
(function (native) {
  'use strict';
  const global = globalThis;

  function report(error) {
    native.reportError(error);
  }

  function format(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value) + (value.stack ? '\n' + value.stack : '');
    if (typeof value === 'function') return '[Function ' + (value.name || 'anonymous') + ']';
    if (typeof value === 'object' && value !== null) {
      try {
        const text = JSON.stringify(value);
        if (text !== undefined) return text;
      } catch (e) {
        // cyclic or throwing toJSON: fall through
      }
      return Object.prototype.toString.call(value);
    }
    return String(value);
  }

  const console = {};
  for (const level of ['log', 'info', 'warn', 'error', 'debug', 'trace']) {
    console[level] = function (...args) {
      native.log(level, args.map(format).join(' '));
    };
  }

  // Timers: the callbacks stay here, the native loop only knows ids and due times.
  const timers = new Map();
  let nextTimerId = 1;
  function schedule(fn, delay, args, repeat) {
    if (typeof fn !== 'function') throw new TypeError('timer callback must be a function');
    const id = nextTimerId++;
    if (!native.armTimer(id, Number(delay) || 0, repeat)) throw new RangeError('too many timers');
    timers.set(id, { fn, args, repeat });
    return id;
  }
  function clearTimer(id) {
    if (timers.delete(id)) native.disarmTimer(id);
  }

  // One listener table for application events and every module's events.
  const listeners = new Map();
  class EmitterSubscription {
    constructor(eventType, listener, context) {
      this.eventType = eventType;
      this.listener = listener;
      this.context = context;
    }
    remove() {
      const list = listeners.get(this.eventType);
      if (!list) return;
      const index = list.indexOf(this);
      if (index >= 0) list.splice(index, 1);
      if (list.length === 0) listeners.delete(this.eventType);
    }
  }
  function addListener(eventType, listener, context) {
    if (typeof listener !== 'function') throw new TypeError('listener must be a function');
    const subscription = new EmitterSubscription(String(eventType), listener, context);
    const list = listeners.get(subscription.eventType);
    if (list) list.push(subscription);
    else listeners.set(subscription.eventType, [subscription]);
    return subscription;
  }
  function removeAllListeners(eventType) {
    if (eventType === undefined) listeners.clear();
    else listeners.delete(String(eventType));
  }
  function listenerCount(eventType) {
    const list = listeners.get(String(eventType));
    return list ? list.length : 0;
  }
  // A throwing listener is reported and the others still hear the event.
  function emit(eventType, ...args) {
    const list = listeners.get(String(eventType));
    if (!list) return;
    for (const subscription of list.slice()) {
      try {
        subscription.listener.apply(subscription.context, args);
      } catch (e) {
        report(e);
      }
    }
  }

  const DeviceEventEmitter = {
    addListener,
    removeAllListeners,
    listenerCount,
    emit,
    removeSubscription(subscription) {
      subscription.remove();
    },
  };

  class NativeEventEmitter {
    constructor(nativeModule) {
      this.nativeModule = nativeModule;
    }
    addListener(eventType, listener, context) {
      return addListener(eventType, listener, context);
    }
    removeAllListeners(eventType) {
      removeAllListeners(eventType);
    }
    removeSubscription(subscription) {
      subscription.remove();
    }
    listenerCount(eventType) {
      return listenerCount(eventType);
    }
    emit(eventType, ...args) {
      emit(eventType, ...args);
    }
  }

  // Pending result callbacks and promises by call id; the native handles carry only the id.
  const calls = new Map();
  let nextCallId = 1;
  function register(entry) {
    const id = nextCallId++;
    calls.set(id, entry);
    return id;
  }
  function send(moduleName, methodName, args, id) {
    try {
      native.invoke(moduleName, methodName, args, id);
    } catch (e) {
      calls.delete(id);
      throw e;
    }
  }

  function makeMethod(moduleName, methodName, kind, plainCount) {
    if (kind === 'promise') {
      return function (...args) {
        return new Promise((resolve, reject) => {
          send(moduleName, methodName, args.slice(0, plainCount), register({ resolve, reject }));
        });
      };
    }
    if (kind === 'callback') {
      return function (...args) {
        let callback = args[plainCount];
        let plain = args.slice(0, plainCount);
        // Lenient: a caller that leaves out trailing arguments still gets its callback.
        const last = args.length - 1;
        if (typeof callback !== 'function' && last >= 0 && last < plainCount &&
            typeof args[last] === 'function') {
          callback = args[last];
          plain = args.slice(0, last);
        }
        const id = typeof callback === 'function' ? register(callback) : 0;
        send(moduleName, methodName, plain, id);
      };
    }
    return function (...args) {
      native.invoke(moduleName, methodName, args.slice(0, plainCount), 0);
    };
  }

  function makeModule(name) {
    const info = native.moduleInfo(name);
    if (info === null) return undefined;
    const module = Object.assign({}, info.constants);
    for (const [methodName, kind, plainCount] of info.methods) {
      module[methodName] = makeMethod(name, methodName, kind, plainCount);
    }
    return module;
  }

  // Modules come to life on first access to NativeModules.<name>.
  const NativeModules = new Proxy(Object.create(null), {
    get(target, name) {
      if (typeof name !== 'string') return undefined;
      if (name in target) return target[name];
      const module = makeModule(name);
      if (module !== undefined) target[name] = module;
      return module;
    },
    has(target, name) {
      return typeof name === 'string' && (name in target || native.hasModule(name));
    },
  });

  // Native views: the bundle keeps each view's props, so event properties stay functions here.
  const views = new Map();
  const viewConfigs = new Map();
  const rootTag = 1;
  let nextViewTag = rootTag + 1;
  function tagOf(view) {
    if (typeof view === 'number') return view;
    return view !== null && typeof view === 'object' && typeof view.tag === 'number' ? view.tag : 0;
  }
  // Props are an object of named values. Anything else is refused before it is copied: a long
  // string or array would be copied index by index.
  function checkedProps(props, what) {
    if (props === undefined || props === null) return {};
    if (typeof props !== 'object' || Array.isArray(props) || ArrayBuffer.isView(props)) {
      const kind = Array.isArray(props) ? 'an array'
        : typeof props === 'object' ? 'a typed array' : 'a ' + typeof props;
      throw new TypeError(what + ' must be an object, not ' + kind);
    }
    return props;
  }
  function viewConfig(componentName) {
    const name = String(componentName);
    if (!viewConfigs.has(name)) viewConfigs.set(name, native.viewConfig(name));
    return viewConfigs.get(name);
  }
  const UIManager = {
    rootTag,
    hasViewManagerConfig(componentName) {
      return viewConfig(componentName) !== null;
    },
    // Makes `children` (views or tags, in order) the whole list of children of `parent`.
    setChildren(parent, children) {
      const tags = Array.from(children || [], tagOf).filter((tag) => views.has(tag));
      native.setChildren(tagOf(parent), tags);
    },
    // Places a view within its parent: {x, y, width, height}.
    setLayout(view, frame) {
      const f = frame || {};
      native.setLayout(tagOf(view), Number(f.x || 0), Number(f.y || 0), Number(f.width || 0),
                       Number(f.height || 0));
    },
    createView(componentName, props) {
      const config = viewConfig(componentName);
      if (config === null) throw new Error('No native view manager for "' + componentName + '"');
      const entry = { props: Object.assign({}, checkedProps(props, 'View props')) };
      const tag = nextViewTag++;
      views.set(tag, entry);
      native.createView(config.manager, tag, entry.props);
      return {
        tag,
        update(changes) {
          if (!views.has(tag)) return;
          changes = checkedProps(changes, 'Changed view props');
          Object.assign(entry.props, changes);
          native.updateView(config.manager, tag, changes);
        },
        setChildren(children) {
          UIManager.setChildren(tag, children);
        },
        setLayout(frame) {
          UIManager.setLayout(tag, frame);
        },
        destroy() {
          if (views.delete(tag)) native.dropView(config.manager, tag);
        },
      };
    },
  };

  const components = new Map();
  const AppRegistry = {
    registerComponent(appKey, componentProvider) {
      components.set(String(appKey), componentProvider);
      return appKey;
    },
    getAppKeys() {
      return Array.from(components.keys());
    },
    runApplication(appKey, initialProperties) {
      const provider = components.get(String(appKey));
      if (typeof provider !== 'function') {
        throw new Error('Application "' + appKey + '" has not been registered.');
      }
      const component = provider();
      if (typeof component !== 'function') {
        throw new TypeError('Application "' + appKey + '": its provider returned no component');
      }
      return component(initialProperties);
    },
  };

  const globals = {
    console,
    NativeModules,
    NativeEventEmitter,
    DeviceEventEmitter,
    AppRegistry,
    UIManager,
    global,
    setTimeout: (fn, delay, ...args) => schedule(fn, delay, args, false),
    setInterval: (fn, delay, ...args) => schedule(fn, delay, args, true),
    setImmediate: (fn, ...args) => schedule(fn, 0, args, false),
    clearTimeout: clearTimer,
    clearInterval: clearTimer,
    clearImmediate: clearTimer,
    queueMicrotask: (fn) => {
      Promise.resolve().then(fn).catch(report);
    },
  };
  for (const name of Object.keys(globals)) {
    Object.defineProperty(global, name, {
      value: globals[name], writable: true, configurable: true, enumerable: false,
    });
  }

  // What the runtime calls; exceptions thrown here are reported by the runtime.
  return {
    invokeCallback(id, args) {
      const callback = calls.get(id);
      calls.delete(id);
      if (typeof callback === 'function') callback(...args);
    },
    settle(id, resolved, payload) {
      const entry = calls.get(id);
      calls.delete(id);
      if (!entry) return;
      if (resolved) {
        entry.resolve(payload);
        return;
      }
      const error = new Error(payload.message);
      if (payload.code !== null) error.code = payload.code;
      error.userInfo = payload.error;
      error.nativeError = payload.error;
      entry.reject(error);
    },
    release(id) {
      calls.delete(id);
    },
    emit,
    fireTimer(id) {
      const timer = timers.get(id);
      if (!timer) return;
      if (!timer.repeat) timers.delete(id);
      timer.fn(...timer.args);
    },
    runApplication(appKey, initialProperties) {
      AppRegistry.runApplication(appKey, initialProperties);
    },
    directEvent(tag, name, body) {
      const entry = views.get(tag);
      const handler = entry && entry.props[name];
      if (typeof handler === 'function') handler({ nativeEvent: body });
    },
  };
})
