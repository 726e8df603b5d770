// Desktop bridge, injected into every panel window before the page's own scripts.
// The init-script prefix has already set window.__VL_PANEL_URL (and, in the main
// window, window.__VL_BOOT_LANG).

// Speech bridge: panel pages post speech messages to their parent frame; in a shell
// window that is the window itself, so answer them with the native speech commands.
(function() {
'use strict';
// Global object of the framework's page API; its core module carries invoke().
var PAGE_API = '__VELUN_FW__';
var PLATFORM_DOMAIN = '@VELUN_PLATFORM_DOMAIN@';
var PREFIX = 'velun.tts.';
var MAX_TEXT = 400;
var DEFAULT_LANG = 'fa-IR';
var DEFAULT_RATE = 1.0;

if (window.__VELUN_DESKTOP_BRIDGE_INSTALLED__) return;
window.__VELUN_DESKTOP_BRIDGE_INSTALLED__ = true;
window.__VELUN_DESKTOP__ = true;

var nativeTtsProbed = false;
var nativeTtsAvailable = false;

function invoke(cmd, args) {
    try {
        var api = window[PAGE_API];
        var core = api && api.core;
        if (!core || typeof core.invoke !== 'function') return undefined;
        return core.invoke(cmd, args);
    } catch (e) {
        return undefined;
    }
}

function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var pending = invoke('tts_available', {});
    if (!pending || typeof pending.then !== 'function') return Promise.resolve(false);
    return Promise.resolve(pending).then(
        function(answer) {
            nativeTtsAvailable = !!answer;
            return nativeTtsAvailable;
        },
        function() {
            nativeTtsAvailable = false;
            return false;
        });
}

function originAllowed(origin) {
    if (origin === window.location.origin) return true;
    var host;
    try {
        host = new URL(origin).hostname;
    } catch (e) {
        return false;
    }
    if (!host) return false;
    return (
        host === PLATFORM_DOMAIN || host.endsWith('.' + PLATFORM_DOMAIN) || host === 'localhost' ||
        host === '127.0.0.1');
}

// A cut in the middle of a surrogate pair would leave a lone surrogate, which the
// native side cannot decode; drop the dangling half.
function cutText(text) {
    if (text.length <= MAX_TEXT) return text;
    var end = MAX_TEXT;
    var last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    return text.slice(0, end);
}

function speak(data) {
    var text = typeof data.text === 'string' ? cutText(data.text).trim() : '';
    if (!text) return;
    var lang = typeof data.lang === 'string' ? data.lang : DEFAULT_LANG;
    var rate =
        typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2 ? data.rate : DEFAULT_RATE;
    probeNativeTts().then(function(available) {
        if (available) invoke('tts_speak', {text: text, lang: lang, rate: rate});
    });
}

function answerPing(ev) {
    probeNativeTts().then(function(available) {
        if (!available) return;
        try {
            var target = ev.source || window;
            target.postMessage({type: PREFIX + 'pong'}, ev.origin === 'null' ? '*' : ev.origin);
        } catch (e) {
            // The sender may be gone; it then simply never hears back.
        }
    });
}

window.addEventListener('message', function(ev) {
    try {
        var data = ev.data;
        if (!data || typeof data.type !== 'string' || !data.type.startsWith(PREFIX)) return;
        if (!originAllowed(ev.origin)) return;
        switch (data.type) {
            case PREFIX + 'speak':
                speak(data);
                break;
            case PREFIX + 'stop':
                if (nativeTtsAvailable) invoke('tts_stop', {});
                break;
            case PREFIX + 'ping':
                answerPing(ev);
                break;
            default:
                // Our own pong lands here too.
                break;
        }
    } catch (e) {
        // Never let the bridge disturb the page.
    }
});
})();

// Launcher scope guard: the platform's root pages on the panel's origin are the launcher
// of the whole platform; a shell window that lands there goes back to its own panel.
(function() {
'use strict';
var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'velun_sso', 'signin', 'login', 'ticket'];
var LAUNCHER_ENTRY_PATHS = ['', '/', '/index.html', '/index.htm', '/home'];
var EXEMPT_PANEL = '/app/browser';
var BOUNCE_KEY = 'velun.scope.bounce';
var BOUNCE_WINDOW_MS = 15000;
var BOUNCE_LIMIT = 3;
var URL_COUNTER = 'vlb';
var URL_COUNTER_LIMIT = 2;

if (window.__VL_SCOPE_GUARD__) return;
window.__VL_SCOPE_GUARD__ = true;

function isLauncherEntry(path) { return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1; }

function parse(text) {
    try {
        return new URL(String(text));
    } catch (e) {
        return null;
    }
}

// Opaque origins all serialise as "null" but are never the same origin.
function sameOrigin(a, b) { return a.origin === b.origin && a.origin !== 'null'; }

function scopeTarget(start, here, referrer) {
    var startUrl = parse(start);
    var hereUrl = parse(here);
    if (!startUrl || !hereUrl) return '';
    if (!sameOrigin(startUrl, hereUrl)) return '';
    var own = /^\/app\/[^/]+/.exec(startUrl.pathname);
    if (!own) return '';
    var ownPath = own[0];
    if (ownPath === EXEMPT_PANEL) return '';
    var path = hereUrl.pathname;
    if (path === ownPath || path.startsWith(ownPath + '/')) return '';
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (hereUrl.searchParams.has(KEEP_PARAMS[i])) return '';
    }
    if (isLauncherEntry(path)) return startUrl.href;
    if (referrer) {
        var from = parse(referrer);
        if (from && sameOrigin(from, startUrl) && isLauncherEntry(from.pathname)) {
            return startUrl.href;
        }
    }
    return '';
}

window.__vlScopeTarget = scopeTarget;

function bounceCountFromUrl(here) {
    var m = new RegExp('[?&]' + URL_COUNTER + '=(\\d+)').exec(here);
    return m ? parseInt(m[1], 10) | 0 : 0;
}

try {
    if (window.top !== window.self) return;
    var start = window.__VL_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    var here = String(window.location.href);
    var referrer = '';
    try {
        referrer = String(window.document.referrer || '');
    } catch (e) {
        referrer = '';
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
        var storage = window.sessionStorage;
        var now = Date.now();
        var count = 0;
        var stored = storage.getItem(BOUNCE_KEY);
        if (stored) {
            var record = JSON.parse(stored);
            if (record != null && typeof record.t === 'number' && typeof record.n === 'number' &&
                now - record.t < BOUNCE_WINDOW_MS) {
                count = record.n | 0;
            }
        }
        if (count >= BOUNCE_LIMIT) return;
        storage.setItem(BOUNCE_KEY, JSON.stringify({n: count + 1, t: now}));
        window.location.replace(target);
    } catch (storageError) {
        // Without session storage the count travels in the target's query instead.
        try {
            var urlCount = bounceCountFromUrl(here);
            if (urlCount >= URL_COUNTER_LIMIT) return;
            var next = new URL(target);
            next.searchParams.set(URL_COUNTER, String(urlCount + 1));
            window.location.replace(next.href);
        } catch (e) {
            // Leave the page as it is.
        }
    }
} catch (e) {
    // The guard never breaks a page.
}
})();
