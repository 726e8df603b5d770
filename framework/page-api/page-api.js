// The global page API of the window layer, in every frame. The layer wraps this text in a
// function that provides `__velun_post`, the name of the native function through which
// this frame's calls leave (the layer's web-process extension puts it on the global, and
// sends each call with the address of this frame's document).
'use strict';
if (window.__VELUN_FW__) return;

// Taken before any page script runs and removed from the global, so a page can neither
// reroute calls later nor reach the channel itself.
const post = typeof window[__velun_post] === 'function' ? window[__velun_post] : null;
delete window[__velun_post];
const parseJson = JSON.parse;
const toJson = JSON.stringify;
const PromiseCtor = Promise;
const freeze = Object.freeze;
// Methods are taken now and called unbound, so that a page replacing them later (on
// Promise.prototype, Object.prototype, Map.prototype, Function.prototype) sees nothing of a
// call and cannot change its outcome.
const uncurry = Function.prototype.call.bind(Function.prototype.bind, Function.prototype.call);
const hasOwn = uncurry(Object.prototype.hasOwnProperty);
const mapGet = uncurry(Map.prototype.get);
const mapSet = uncurry(Map.prototype.set);
const mapDelete = uncurry(Map.prototype.delete);
const isArray = Array.isArray;
const StringCtor = String;
const encodeUri = encodeURIComponent;
const ArrayBufferCtor = ArrayBuffer;
const isView = ArrayBuffer.isView;
const Uint8ArrayCtor = Uint8Array;
const subarray = uncurry(Uint8Array.prototype.subarray);
const apply = Reflect.apply;

function isBytes(v) {
  return v instanceof ArrayBufferCtor || isView(v);
}

const toBase64 = window.btoa.bind(window);
const fromCharCode = String.fromCharCode;

// Script messages carry no binary type across processes, so bytes travel as base64.
function bytesToBase64(v) {
  const u8 = v instanceof ArrayBufferCtor
      ? new Uint8ArrayCtor(v)
      : new Uint8ArrayCtor(v.buffer, v.byteOffset, v.byteLength);
  let bin = '';
  for (let i = 0; i < u8.length; i += 0x8000) {
    bin += apply(fromCharCode, null, subarray(u8, i, i + 0x8000));
  }
  return toBase64(bin);
}

// Calls a native command. `args` is an object (sent as JSON) or an ArrayBuffer / typed
// array (sent as raw bytes). Resolves with the command's value, rejects with its error text.
function invoke(cmd, args) {
  return new PromiseCtor((resolve, reject) => {
    if (typeof cmd !== 'string') return reject('invoke: the command name must be a string');
    // The native side would lose a lone surrogate and see another name.
    try {
      encodeUri(cmd);
    } catch (e) {
      return reject('invoke: the command name must be valid text');
    }
    if (!post) return reject('invoke: the IPC channel is not available');
    let kind, payload;
    if (isBytes(args)) {
      kind = 'bytes';
      payload = bytesToBase64(args);
    } else {
      try {
        payload = toJson(args === undefined ? {} : args);
      } catch (e) {
        return reject('invoke: arguments cannot be serialised: ' +
                      StringCtor(e && e.message || e));
      }
      kind = 'json';
      if (payload === undefined) payload = '{}';
    }
    const sent = post(cmd, kind, payload, (reply) => {
      // An empty reply: the window went away before it answered.
      if (typeof reply !== 'string' || reply === '') return reject('invoke: no reply for ' + cmd);
      let r;
      try {
        r = parseJson(reply);
      } catch (e) {
        return reject('invoke: unreadable reply for ' + cmd);
      }
      if (r && hasOwn(r, 'err')) reject(r.err);
      else resolve(r ? r.ok : undefined);
    });
    if (!sent) reject('invoke: the IPC channel is not available');
  });
}

// ---- callbacks and events -----------------------------------------------------------------

const callbacks = new Map();
let nextCallback = 1;

function transformCallback(fn, once) {
  const id = nextCallback++;
  mapSet(callbacks, id, {fn: fn, once: !!once});
  return id;
}

function unregisterCallback(id) {
  mapDelete(callbacks, id);
}

Object.defineProperty(window, '__VELUN_FW_IPC__', {
  value: freeze({
    dispatch(msg) {
      if (!msg || !isArray(msg.ids)) return;
      const ids = msg.ids;
      for (let i = 0; i < ids.length; i++) {
        const id = ids[i];
        const cb = mapGet(callbacks, id);
        if (!cb) continue;
        if (cb.once) mapDelete(callbacks, id);
        try {
          cb.fn({event: msg.event, id: id, payload: msg.payload});
        } catch (e) {
          console.error(e);
        }
      }
    },
  }),
  writable: false,
  configurable: false,
  enumerable: false,
});

function targetOf(options) {
  if (!options || options.target === undefined) return undefined;
  const t = options.target;
  return typeof t === 'string' ? {kind: 'AnyLabel', label: t} : t;
}

function unlisten(event, eventId) {
  unregisterCallback(eventId);
  return invoke('plugin:event|unlisten', {event: event, eventId: eventId});
}

// Resolves with a function that removes the listener.
async function listen(event, handler, options) {
  if (typeof handler !== 'function') throw 'listen: the handler must be a function';
  const id = transformCallback(handler);
  try {
    await invoke('plugin:event|listen', {event: event, target: targetOf(options), handler: id});
  } catch (e) {
    unregisterCallback(id);
    throw e;
  }
  return () => unlisten(event, id);
}

async function once(event, handler, options) {
  let stop = null;
  stop = await listen(event, (e) => {
    if (stop) stop().catch(() => {});
    handler(e);
  }, options);
  return stop;
}

function emit(event, payload) {
  return invoke('plugin:event|emit', {event: event, payload: payload});
}

function emitTo(target, event, payload) {
  return invoke('plugin:event|emit_to', {target: target, event: event, payload: payload});
}

// ---- modules over built-in command groups -------------------------------------------------

function command(group, name) {
  return (args) => invoke('plugin:' + group + '|' + name, args);
}

const app = freeze({
  getName: command('app', 'name'),
  getVersion: command('app', 'version'),
  getIdentifier: command('app', 'identifier'),
  getFrameworkVersion: command('app', 'framework_version'),
  getBundleType: command('app', 'bundle_type'),
  supportsMultipleWindows: command('app', 'supports_multiple_windows'),
  registerListener: command('app', 'register_listener'),
  removeListener: command('app', 'remove_listener'),
});

const windowQueries = [
  'activity_name', 'available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows',
  'inner_position', 'inner_size', 'internal_toggle_maximize', 'is_always_on_top', 'is_closable',
  'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen', 'is_maximizable', 'is_maximized',
  'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible', 'monitor_from_point',
  'outer_position', 'outer_size', 'primary_monitor', 'scale_factor', 'scene_identifier', 'theme',
  'title', 'set_size', 'set_title', 'close', 'set_decorations', 'set_icon',
];

function camel(name) {
  return name.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
}

function groupModule(group, names) {
  const m = {};
  for (const n of names) m[camel(n)] = command(group, n);
  m.call = (name, args) => invoke('plugin:' + group + '|' + name, args);
  return freeze(m);
}

const windowModule = groupModule('window', windowQueries);
const webview = groupModule(
    'webview', ['get_all_webviews', 'internal_toggle_devtools', 'webview_position', 'webview_size']);
const image = groupModule('image', ['from_bytes', 'from_path', 'new', 'rgba', 'size']);
const menu = groupModule('menu', [
  'append', 'create_default', 'get', 'insert', 'is_checked', 'is_enabled', 'items', 'new', 'popup',
  'prepend', 'remove', 'remove_at', 'set_accelerator', 'set_as_app_menu',
  'set_as_help_menu_for_nsapp', 'set_as_window_menu', 'set_as_windows_menu_for_nsapp',
  'set_checked', 'set_enabled', 'set_icon', 'set_text', 'text',
]);
const path = groupModule('path', [
  'basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve',
  'resolve_directory',
]);
const tray = groupModule('tray', ['new', 'get_by_id', 'remove_by_id', 'set_icon', 'set_tooltip']);

const resources = freeze({
  close: (rid) => invoke('plugin:resources|close', {rid: rid}),
});

const core = freeze({
  invoke: invoke,
  transformCallback: transformCallback,
  unregisterCallback: unregisterCallback,
});

const event = freeze({listen: listen, once: once, unlisten: unlisten, emit: emit, emitTo: emitTo,
                      emit_to: emitTo});

Object.defineProperty(window, '__VELUN_FW__', {
  value: freeze({
    core: core,
    event: event,
    app: app,
    window: windowModule,
    webview: webview,
    image: image,
    menu: menu,
    path: path,
    tray: tray,
    resources: resources,
  }),
  writable: false,
  configurable: false,
  enumerable: false,
});
