// The desktop-bridge script in a small fake page: window, document, location, session
// storage, postMessage and the framework's invoke function.
// Environment: VELUN_BRIDGE_JS (the script as embedded), VELUN_MAIN_INIT_JS (a main-window
// init script built from VELUN_PANEL_START_URL and boot language "fa"),
// VELUN_PLATFORM_DOMAIN.
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {describe, it} from 'node:test';
import vm from 'node:vm';

const BRIDGE = readFileSync(process.env.VELUN_BRIDGE_JS, 'utf8');
const MAIN_INIT = readFileSync(process.env.VELUN_MAIN_INIT_JS, 'utf8');
const DOMAIN = process.env.VELUN_PLATFORM_DOMAIN;
const START = process.env.VELUN_PANEL_START_URL;
const ORIGIN = new URL(START).origin;
const OWN_PAGE = ORIGIN + '/app/care-board/';
const LAUNCHER = ORIGIN + '/';

const settle = () => new Promise((resolve) => setImmediate(resolve));
const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));

class MemoryStorage {
    constructor() { this.items = new Map(); }
    getItem(k) { return this.items.has(k) ? this.items.get(k) : null; }
    setItem(k, v) { this.items.set(k, String(v)); }
}

// tts: true/false answer, "reject", "throw", "value" (a non-promise), "missing" (no page
// API), or a function (cmd, args) returning whatever invoke should return.
// panelUrl: undefined leaves __VL_PANEL_URL unset.
function makePage(opts = {}) {
    const {
        href = OWN_PAGE,
        referrer = '',
        topFrame = true,
        storage = new MemoryStorage(),
        tts = true,
    } = opts;
    const panelUrl = 'panelUrl' in opts ? opts.panelUrl : START;
    const calls = [];
    const posted = [];
    const replaced = [];
    const listeners = [];
    const win = {URL, URLSearchParams};
    win.window = win;
    win.self = win;
    win.top = topFrame ? win : {};
    win.location = {
        href,
        origin: new URL(href).origin,
        replace(u) { replaced.push(String(u)); },
    };
    win.document = {referrer};
    if (storage === 'throws') {
        Object.defineProperty(win, 'sessionStorage', {
            get() { throw new Error('SecurityError'); },
        });
    } else {
        win.sessionStorage = storage;
    }
    win.addEventListener = (type, fn) => listeners.push({type, fn});
    win.postMessage = (msg, target) => posted.push({msg: plain(msg), target, to: 'self'});
    if (panelUrl !== undefined) win.__VL_PANEL_URL = panelUrl;
    if (tts !== 'missing') {
        win.__VELUN_FW__ = {
            core: {
                invoke(cmd, args) {
                    calls.push({cmd, args: plain(args)});
                    if (typeof tts === 'function') return tts(cmd, args);
                    if (tts === 'throw') throw new Error('boom');
                    if (tts === 'value') return true;
                    if (cmd !== 'tts_available') return Promise.resolve(null);
                    return tts === 'reject' ? Promise.reject(new Error('refused')) :
                                              Promise.resolve(tts);
                },
            },
        };
    }
    const ctx = vm.createContext(win);
    const page = {
        win,
        calls,
        posted,
        replaced,
        listeners,
        run(text = BRIDGE) {
            vm.runInContext(text, ctx);
            return page;
        },
        async send(data, {origin = win.location.origin, source} = {}) {
            for (const l of listeners)
                if (l.type === 'message') l.fn({data, origin, source});
            await settle();
        },
    };
    return page;
}

function frameSource(name, posted) {
    return {postMessage: (msg, target) => posted.push({msg: plain(msg), target, to: name})};
}

describe('scope target', () => {
    const S = START;
    const href = new URL(START).href;
    const cases = [
        // launcher entry pages of the start origin
        [S, ORIGIN + '/', '', href],
        [S, ORIGIN, '', href],
        [S, ORIGIN + '/index.html', '', href],
        [S, ORIGIN + '/index.htm', '', href],
        [S, ORIGIN + '/home', '', href],
        [S, ORIGIN + '/?x=1#top', '', href],
        [S, ORIGIN + '/home/', '', ''],
        [S, ORIGIN + '/HOME', '', ''],
        [S, ORIGIN + '/index.php', '', ''],
        // own panel path
        [S, ORIGIN + '/app/care-board', ORIGIN + '/', ''],
        [S, ORIGIN + '/app/care-board/x/y?z=1', ORIGIN + '/', ''],
        [S, ORIGIN + '/app/care-boardx', ORIGIN + '/', href],
        // another panel reached from the launcher, or not
        [S, ORIGIN + '/app/other', ORIGIN + '/', href],
        [S, ORIGIN + '/app/other', ORIGIN + '/home?a=b', href],
        [S, ORIGIN + '/app/other', ORIGIN + '/app/care-board/x', ''],
        [S, ORIGIN + '/app/other', 'https://elsewhere.example/', ''],
        [S, ORIGIN + '/app/other', 'not a url', ''],
        [S, ORIGIN + '/app/other', '', ''],
        // sign-in and hand-off routes
        [S, ORIGIN + '/api/sso/session?ticket=abc&next=%2Fapp%2Fcare-board', ORIGIN + '/', ''],
        [S, ORIGIN + '/?ticket=abc&next=/app/care-board', '', ''],
        ...['auth', 'next', 'redirect', 'share', 'velun_sso', 'signin', 'login', 'ticket'].map(
            (k) =>
                [S,
                 ORIGIN + '/?' + k,
                 '',
                 '',
    ]),
        [S, ORIGIN + '/?x=1&login=', '', ''],
        [S, ORIGIN + '/?Auth=1&tickets=2', '', href],
        // another origin is not judged
        [S, 'https://other.' + DOMAIN + '/', '', ''],
        [S, ORIGIN.replace('https:', 'http:') + '/', '', ''],
        [S, ORIGIN + ':8443/', '', ''],
        // start addresses outside /app/ or in the exempt panel
        [ORIGIN + '/index.html', ORIGIN + '/', '', ''],
        [ORIGIN + '/app/', ORIGIN + '/', '', ''],
        [ORIGIN + '/app//x', ORIGIN + '/', '', ''],
        [ORIGIN + '/apps/x', ORIGIN + '/', '', ''],
        [ORIGIN + '/app/browser?tab=1', ORIGIN + '/', '', ''],
        [ORIGIN + '/app/browser/inner', ORIGIN + '/', '', ''],
        [ORIGIN + '/app/browserx', ORIGIN + '/', '', ORIGIN + '/app/browserx'],
        ['velun://localhost/app/care-board', 'velun://localhost/', '', ''],
        // the answer is the serialised start address
        [ORIGIN.toUpperCase() + '/app/care-board', ORIGIN + '/', '', ORIGIN + '/app/care-board'],
        [ORIGIN + ':8443/app/p', ORIGIN + ':8443/home', '', ORIGIN + ':8443/app/p'],
        // unparsable inputs
        ['not a url', ORIGIN + '/', '', ''],
        ['', ORIGIN + '/', '', ''],
        [S, '', '', ''],
        [S, '/', '', ''],
    ];
    const fn = makePage().run().win.__vlScopeTarget;
    for (const [start, here, referrer, want] of cases) {
        it(`${start} | ${here} | ${referrer}`, () => {
            assert.equal(fn(start, here, referrer), want);
        });
    }
});

describe('speech bridge', () => {
    it('installs once, sets its globals and probes nothing at load', async () => {
        const p = makePage().run().run();
        assert.equal(p.win.__VELUN_DESKTOP_BRIDGE_INSTALLED__, true);
        assert.equal(p.win.__VELUN_DESKTOP__, true);
        assert.equal(p.win.__VL_SCOPE_GUARD__, true);
        assert.equal(p.listeners.length, 1);
        assert.equal(p.listeners[0].type, 'message');
        await settle();
        assert.deepEqual(p.calls, []);
    });

    it('answers a ping with a pong only when native speech is available', async () => {
        const table = [
            [true, 1],
            [1, 1],
            [false, 0],
            [null, 0],
            ['reject', 0],
            ['throw', 0],
            ['value', 0],
            ['missing', 0],
        ];
        for (const [tts, pongs] of table) {
            const p = makePage({tts}).run();
            await p.send({type: 'velun.tts.ping'});
            assert.equal(p.posted.length, pongs, `tts=${tts}`);
            if (pongs) {
                assert.deepEqual(p.posted[0], {
                    msg: {type: 'velun.tts.pong'},
                    target: ORIGIN,
                    to: 'self',
                });
            }
        }
    });

    it('ignores its own pong and messages that are not its protocol', async () => {
        const p = makePage().run();
        for (const data
                 of [{type: 'velun.tts.pong'},
                     {type: 'velun.tts.other'},
                     {type: 'VELUN.TTS.ping'},
                     {type: 5},
                     'velun.tts.ping',
                     null,
                     0,
        ]) {
            await p.send(data);
        }
        assert.deepEqual(p.calls, []);
        assert.deepEqual(p.posted, []);
    });

    it('accepts only its own origin and the platform domain', async () => {
        const elsewhere = 'https://other.example';
        const table = [
            [OWN_PAGE, ORIGIN, true],
            [elsewhere + '/p', elsewhere, true],
            [elsewhere + '/p', elsewhere + ':444', false],
            [OWN_PAGE, 'https://' + DOMAIN, true],
            [OWN_PAGE, 'https://a.b.' + DOMAIN + ':8443', true],
            [elsewhere + '/p', 'http://' + DOMAIN, true],
            [OWN_PAGE, 'http://localhost:3000', true],
            [OWN_PAGE, 'http://127.0.0.1', true],
            [OWN_PAGE, 'https://evil' + DOMAIN, false],
            [OWN_PAGE, 'https://' + DOMAIN + '.evil.example', false],
            [OWN_PAGE, elsewhere, false],
            [OWN_PAGE, 'null', false],
            [OWN_PAGE, '', false],
        ];
        for (const [href, origin, accepted] of table) {
            const p = makePage({href}).run();
            await p.send({type: 'velun.tts.ping'}, {origin});
            assert.equal(p.posted.length, accepted ? 1 : 0, origin);
            assert.equal(p.calls.length, accepted ? 1 : 0, origin);
        }
    });

    it('posts the pong to the sender, with \'*\' for an opaque own origin', async () => {
        const p = makePage().run();
        await p.send({type: 'velun.tts.ping'}, {source: frameSource('frame', p.posted)});
        assert.deepEqual(p.posted, [{msg: {type: 'velun.tts.pong'}, target: ORIGIN, to: 'frame'}]);

        const opaque = makePage({href: 'data:text/html,x'}).run();
        await opaque.send({type: 'velun.tts.ping'}, {origin: 'null'});
        assert.deepEqual(opaque.posted, [{msg: {type: 'velun.tts.pong'}, target: '*', to: 'self'}]);

        const broken = makePage().run();
        const source = {
            postMessage() { throw new Error('gone'); },
        };
        await broken.send({type: 'velun.tts.ping'}, {source});
    });

    it('applies the text, language and rate rules to speak', async () => {
        const long = 'a'.repeat(398) + '  bc' +
            'd'.repeat(96);
        const pair = 'x'.repeat(399) + '\u{1F600}tail';
        const table = [
            [{text: 'salaam'}, {text: 'salaam', lang: 'fa-IR', rate: 1}],
            [{text: '  hi \n', lang: '', rate: 2}, {text: 'hi', lang: '', rate: 2}],
            [{text: 'hi', lang: 'en-US', rate: 0.5}, {text: 'hi', lang: 'en-US', rate: 0.5}],
            [{text: 'hi', lang: 7, rate: 0}, {text: 'hi', lang: 'fa-IR', rate: 1}],
            [{text: 'hi', rate: 2.5}, {text: 'hi', lang: 'fa-IR', rate: 1}],
            [{text: 'hi', rate: '1.5'}, {text: 'hi', lang: 'fa-IR', rate: 1}],
            [{text: 'hi', rate: -1}, {text: 'hi', lang: 'fa-IR', rate: 1}],
            [{text: 'hi', rate: NaN}, {text: 'hi', lang: 'fa-IR', rate: 1}],
            [{text: long}, {text: 'a'.repeat(398), lang: 'fa-IR', rate: 1}],
            [{text: 'b'.repeat(400)}, {text: 'b'.repeat(400), lang: 'fa-IR', rate: 1}],
            [{text: pair}, {text: 'x'.repeat(399), lang: 'fa-IR', rate: 1}],
        ];
        for (const [msg, want] of table) {
            const p = makePage().run();
            await p.send({type: 'velun.tts.speak', ...msg});
            assert.deepEqual(
                p.calls,
                [
                    {cmd: 'tts_available', args: {}},
                    {cmd: 'tts_speak', args: want},
                ],
                JSON.stringify(msg));
            assert.deepEqual(p.posted, []);
        }
    });

    it('starts no probe for a blank or missing text', async () => {
        const p = makePage().run();
        for (const text of [' \n\t ', '', undefined, 42, null, ['hi']]) {
            await p.send({type: 'velun.tts.speak', text});
        }
        assert.deepEqual(p.calls, []);
    });

    it('does not speak when native speech is unavailable', async () => {
        const p = makePage({tts: false}).run();
        await p.send({type: 'velun.tts.speak', text: 'hi'});
        await p.send({type: 'velun.tts.speak', text: 'again'});
        assert.deepEqual(p.calls, [{cmd: 'tts_available', args: {}}]);
    });

    it('stops only once native speech is known to be available', async () => {
        const p = makePage().run();
        await p.send({type: 'velun.tts.stop'});
        assert.deepEqual(p.calls, []);
        await p.send({type: 'velun.tts.ping'});
        await p.send({type: 'velun.tts.stop'});
        assert.deepEqual(p.calls.map((c) => c.cmd), ['tts_available', 'tts_stop']);
        assert.deepEqual(p.calls[1].args, {});

        const none = makePage({tts: false}).run();
        await none.send({type: 'velun.tts.ping'});
        await none.send({type: 'velun.tts.stop'});
        assert.deepEqual(none.calls.map((c) => c.cmd), ['tts_available']);
    });

    it('probes at most once per page; messages during the probe find no speech', async () => {
        let answer;
        const p = makePage({
                      tts: (cmd) => cmd === 'tts_available' ? new Promise((r) => (answer = r)) :
                                                              Promise.resolve(null),
                  }).run();
        await p.send({type: 'velun.tts.ping'});
        await p.send({type: 'velun.tts.ping'});
        await p.send({type: 'velun.tts.speak', text: 'early'});
        await p.send({type: 'velun.tts.stop'});
        answer(true);
        await settle();
        assert.equal(p.posted.length, 1);
        await p.send({type: 'velun.tts.ping'});
        await p.send({type: 'velun.tts.speak', text: 'late'});
        assert.equal(p.posted.length, 2);
        assert.deepEqual(p.calls.map((c) => [c.cmd, c.args.text]), [
            ['tts_available', undefined],
            ['tts_speak', 'late'],
        ]);

        const refused = makePage({tts: 'reject'}).run();
        await refused.send({type: 'velun.tts.ping'});
        await refused.send({type: 'velun.tts.ping'});
        assert.equal(refused.calls.length, 1);
        assert.deepEqual(refused.posted, []);
    });
});

describe('scope guard at load', () => {
    const bounceRecord = (storage) => storage.getItem('velun.scope.bounce');

    it('sends the launcher back to the start address at most 3 times in a chain', () => {
        const storage = new MemoryStorage();
        const redirects = [];
        for (let i = 0; i < 4; i++) {
            const p = makePage({href: LAUNCHER, storage}).run();
            redirects.push(p.replaced.length);
            if (p.replaced.length) assert.deepEqual(p.replaced, [new URL(START).href]);
            if (i < 3)
                assert.match(bounceRecord(storage), new RegExp(`^\\{"n":${i + 1},"t":\\d+\\}$`));
        }
        assert.deepEqual(redirects, [1, 1, 1, 0]);
        assert.match(bounceRecord(storage), /^\{"n":3,/);
    });

    it('starts a new chain 15000 ms after the latest bounce', () => {
        const table = [
            [{n: 3, t: Date.now() - 16000}, 1, 1],
            [{n: 3, t: Date.now() - 1000}, 0, 3],
            [{n: 2.9, t: Date.now()}, 1, 3],
            [{n: '3', t: Date.now()}, 1, 1],
            [{n: 3, t: String(Date.now())}, 1, 1],
            [null, 1, 1],
            [7, 1, 1],
        ];
        for (const [record, redirects, n] of table) {
            const storage = new MemoryStorage();
            storage.setItem('velun.scope.bounce', JSON.stringify(record));
            const p = makePage({href: LAUNCHER, storage}).run();
            assert.equal(p.replaced.length, redirects, JSON.stringify(record));
            assert.equal(JSON.parse(bounceRecord(storage)).n, n, JSON.stringify(record));
        }
    });

    it('counts through the vlb parameter when session storage fails', () => {
        const target = (n) => {
            const u = new URL(START);
            u.searchParams.set('vlb', String(n));
            return u.href;
        };
        const failing = () => ({
            getItem() { throw new Error('denied'); },
            setItem() {},
        });
        const notJson = () => {
            const s = new MemoryStorage();
            s.setItem('velun.scope.bounce', '{oops');
            return s;
        };
        const fullStorage = () => ({
            getItem: () => null,
            setItem() { throw new Error('QuotaExceededError'); },
        });
        const table = [
            ['throws', LAUNCHER, [target(1)]],
            ['throws', LAUNCHER + '?vlb=1', [target(2)]],
            ['throws', LAUNCHER + '?a=b&vlb=1', [target(2)]],
            ['throws', LAUNCHER + '?vlb=2', []],
            ['throws', LAUNCHER + '?vlb=x&b=1&vlb=7', []],
            ['throws', LAUNCHER + '?xvlb=5', [target(1)]],
            [failing(), LAUNCHER, [target(1)]],
            [notJson(), LAUNCHER + '?vlb=1', [target(2)]],
            [fullStorage(), LAUNCHER, [target(1)]],
        ];
        for (const [storage, href, want] of table) {
            const p = makePage({href, storage}).run();
            assert.deepEqual(p.replaced, want, href);
        }
    });

    it('keeps the start URL\'s own vlb replaced, not duplicated', () => {
        const start = ORIGIN + '/app/care-board?vlb=9&a=1';
        const p = makePage({href: LAUNCHER, panelUrl: start, storage: 'throws'}).run();
        assert.deepEqual(p.replaced, [ORIGIN + '/app/care-board?vlb=1&a=1']);
    });

    it('leaves alone what it must not judge', () => {
        const table = [
            [{
                href: ORIGIN + '/api/sso/session?ticket=t1&next=%2Fapp%2Fcare-board',
                referrer: LAUNCHER
            }],
            [{href: LAUNCHER + '?ticket=t1&next=%2Fapp%2Fcare-board'}],
            [{href: LAUNCHER, topFrame: false}],
            [{href: 'https://elsewhere.example/'}],
            [{href: OWN_PAGE + 'deep', referrer: LAUNCHER}],
            [{href: ORIGIN + '/app/other', referrer: OWN_PAGE}],
            [{href: LAUNCHER, panelUrl: undefined}],
            [{href: LAUNCHER, panelUrl: ''}],
            [{href: LAUNCHER, panelUrl: 42}],
            [{href: LAUNCHER, panelUrl: 'velun://localhost/index.html'}],
        ];
        for (const [opts] of table) {
            const storage = new MemoryStorage();
            const p = makePage({...opts, storage}).run();
            assert.deepEqual(p.replaced, [], JSON.stringify(opts));
            assert.equal(bounceRecord(storage), null);
        }
    });

    it('follows a launcher referrer and survives an unreadable one', () => {
        const p = makePage({href: ORIGIN + '/app/other', referrer: ORIGIN + '/home'}).run();
        assert.deepEqual(p.replaced, [new URL(START).href]);

        const q = makePage({href: LAUNCHER});
        Object.defineProperty(q.win.document, 'referrer', {
            get() { throw new Error('no'); },
        });
        q.run();
        assert.deepEqual(q.replaced, [new URL(START).href]);
    });

    it('judges each page once', () => {
        const p = makePage({href: LAUNCHER}).run().run();
        assert.equal(p.replaced.length, 1);
    });
});

describe('main-window init script', () => {
    it('hands the bridge its start address and boot language', () => {
        const p = makePage({href: LAUNCHER, panelUrl: undefined}).run(MAIN_INIT);
        assert.equal(p.win.__VL_PANEL_URL, START);
        assert.equal(p.win.__VL_BOOT_LANG, 'fa');
        assert.deepEqual(p.replaced, [new URL(START).href]);
        assert.equal(typeof p.win.__vlScopeTarget, 'function');
    });
});
