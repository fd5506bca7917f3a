// A local stand-in, on 127.0.0.1 and a free port, for the four online dictionary services
// and for the account server's dictionary lookup. Node only, no dependencies.
//
//   const dict = await startDictServer({ words })   words: { service: { word: answer } }
//   dict.urls            { uapi, ruseo, dictdev, free }: base addresses for __LUMOREL_DICT_URLS
//   dict.serverUrl       base address for __LUMOREL_SERVER_URL (answers the dictionary lookup)
//   dict.setAnswer(service, word, answer)   service: "uapi" | "ruseo" | "dictdev" | "free" | "server"
//   dict.setMode(service, word, mode)       word "*" for every word of the service; modes:
//        { kind: 'ok' }                     the stored answer (the default)
//        { kind: 'status', status: 500 }    that status with a small JSON error body
//        { kind: 'malformed' }              200 with a body that is not JSON
//        { kind: 'slow-headers', ms }       the answer after a delay
//        { kind: 'stall-body' }             headers and half a body, then nothing
//        { kind: 'drop' }                   the connection is destroyed without an answer
//   dict.requests        [{ service, word, url, at }] in arrival order
//   dict.count(service?, word?)   how many requests matched
//   dict.reset()         forget requests, answers set by setAnswer/setMode are kept
//   dict.close()
//
// Unknown words answer as each service does: 404 for dictdev and free, an empty shape for
// uapi and ruseo, and { found: false } for the account server. Run directly
// (`node web/test/support/dict-server.mjs`) it prints its addresses and keeps serving.
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

export const SERVICES = ['uapi', 'ruseo', 'dictdev', 'free', 'server'];

/** Answers of a few well-known words, in each service's own shape. */
export const SAMPLE_ANSWERS = {
  uapi: {
    apple: {
      entry: {
        word: 'apple',
        phonetics: { uk: { text: "'æp(ə)l", audio: '/audio/uk/apple.mp3' }, us: { text: "'æpəl", audio: '/audio/us/apple.mp3' } },
        definitions: [{ meaning: 'n. 苹果' }, { meaning: 'n. 苹果树' }],
        english_definitions: [{ definition: 'fruit with red or yellow or green skin' }],
        word_forms: [{ name: '复数', value: 'apples' }],
        exam_tags: ['初中', '高中', 'CET4'],
        synonyms: [{ words: ['pome'] }],
        phrases: [{ phrase: 'apple pie', meaning: '苹果派' }],
        examples: [{ source: 'An apple a day.', translation: '一天一苹果。' }],
      },
    },
  },
  ruseo: {
    apple: {
      data: {
        word: 'apple',
        uk_phone: "'æpl",
        us_phone: "'æpl",
        uk_speech: 'https://audio.example.test/uk/apple.mp3',
        us_speech: '',
        translations: [{ pos: 'n', tran_cn: '苹果' }],
        synonyms: [{ Hwds: [{ word: 'pome' }] }],
        rel_words: [{ Hwds: [{ hwd: 'applesauce' }] }],
        phrases: [{ p_content: 'apple of my eye', p_cn: '掌上明珠' }],
        sentences: [{ s_content: 'I ate an apple.', s_cn: '我吃了一个苹果。' }],
      },
    },
  },
  dictdev: {
    apple: [
      {
        word: 'apple',
        phonetic: '/ˈæp.əl/',
        meanings: [
          {
            partOfSpeech: 'noun',
            definitions: [{ definition: 'A common, round fruit.', example: 'She ate an apple.', synonyms: [], antonyms: [] }],
            synonyms: ['pome'],
            antonyms: [],
          },
        ],
      },
    ],
  },
  free: {
    apple: {
      word: 'apple',
      entries: [
        {
          partOfSpeech: 'noun',
          pronunciations: [{ type: 'enPR', text: 'ăp′əl' }, { type: 'ipa', text: '/ˈæpəl/' }],
          senses: [{ definition: 'A fruit.', examples: ['an apple tree'], synonyms: ['pome'], antonyms: [] }],
          synonyms: [],
          antonyms: [],
        },
      ],
    },
  },
  server: {},
};

// Path of each service's lookup below its base address, and where it carries the word.
const ROUTES = [
  { service: 'uapi', prefix: '/uapi/api/v1/dictionary/lookup', word: (u) => u.searchParams.get('word') },
  { service: 'ruseo', prefix: '/ruseo/api/englishwords', word: (u) => u.searchParams.get('word') },
  { service: 'dictdev', prefix: '/dictdev/api/v2/entries/en/', word: (u, p) => decodeURIComponent(u.pathname.slice(p.length)) },
  { service: 'free', prefix: '/free/api/v1/entries/en/', word: (u, p) => decodeURIComponent(u.pathname.slice(p.length)) },
  { service: 'server', prefix: '/api/v1/dictionary/lookup', word: (u) => u.searchParams.get('word') },
];

function unknownWord(service, word) {
  switch (service) {
    case 'uapi': return { status: 200, body: { entry: {} } };
    case 'ruseo': return { status: 200, body: { data: {} } };
    case 'server': return { status: 200, body: { found: false } };
    default: return { status: 404, body: { title: 'No Definitions Found', word } };
  }
}

const CORS_HEADERS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, OPTIONS',
  'access-control-allow-headers': '*',
  'access-control-max-age': '600',
};

function send(res, status, text, contentType = 'application/json; charset=utf-8') {
  res.writeHead(status, { ...CORS_HEADERS, 'content-type': contentType, 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

export async function startDictServer({ words = SAMPLE_ANSWERS } = {}) {
  const answers = Object.fromEntries(SERVICES.map((s) => [s, new Map(Object.entries(words[s] ?? {}))]));
  const modes = Object.fromEntries(SERVICES.map((s) => [s, new Map()]));
  const requests = [];
  const timers = new Set();

  function modeFor(service, word) {
    return modes[service].get(word) ?? modes[service].get('*') ?? { kind: 'ok' };
  }

  function answerFor(service, word) {
    const map = answers[service];
    return map.has(word) ? { status: 200, body: map.get(word) } : unknownWord(service, word);
  }

  function later(ms, fn) {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  }

  const server = createServer((req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS_HEADERS);
      res.end();
      return;
    }
    const url = new URL(req.url, 'http://127.0.0.1');
    // The page's start-up probes of the account server, which this stand-in also plays.
    if (req.method === 'GET' && url.pathname === '/api/ok') return send(res, 200, JSON.stringify({ ok: true }));
    if (req.method === 'GET' && url.pathname === '/api/version') return send(res, 200, JSON.stringify({ minSupportedClient: '0.3.0' }));
    const route = ROUTES.find((r) => url.pathname.startsWith(r.prefix));
    if (!route || req.method !== 'GET') {
      send(res, 404, JSON.stringify({ error: 'not_found' }));
      return;
    }
    let word;
    try {
      word = route.word(url, route.prefix) ?? '';
    } catch {
      word = '';
    }
    requests.push({ service: route.service, word, url: req.url, at: Date.now() });

    const mode = modeFor(route.service, word);
    const { status, body } = answerFor(route.service, word);
    const json = JSON.stringify(body);
    switch (mode.kind) {
      case 'status':
        send(res, mode.status, JSON.stringify({ error: `status ${mode.status}` }));
        return;
      case 'malformed':
        send(res, 200, '{"entry": {"word": "unterminated', 'application/json');
        return;
      case 'slow-headers':
        later(mode.ms ?? 1000, () => send(res, status, json));
        return;
      case 'stall-body':
        res.writeHead(status, { ...CORS_HEADERS, 'content-type': 'application/json', 'content-length': Buffer.byteLength(json) + 64 });
        res.write(json.slice(0, Math.ceil(json.length / 2)));
        return;
      case 'drop':
        req.socket.destroy();
        return;
      default:
        send(res, status, json);
    }
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  const origin = `http://127.0.0.1:${port}`;

  return {
    port,
    origin,
    serverUrl: origin,
    urls: { uapi: `${origin}/uapi`, ruseo: `${origin}/ruseo`, dictdev: `${origin}/dictdev`, free: `${origin}/free` },
    requests,
    setAnswer(service, word, answer) {
      answers[service].set(word, answer);
    },
    setMode(service, word, mode) {
      if (!mode || mode.kind === 'ok') modes[service].delete(word);
      else modes[service].set(word, mode);
    },
    count(service, word) {
      return requests.filter((r) => (!service || r.service === service) && (word === undefined || r.word === word)).length;
    },
    reset() {
      requests.length = 0;
    },
    close() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const dict = await startDictServer();
  console.log(`dictionary stand-in on ${dict.origin}`);
  console.log(`window.__LUMOREL_SERVER_URL = ${JSON.stringify(dict.serverUrl)}`);
  console.log(`window.__LUMOREL_DICT_URLS = ${JSON.stringify(dict.urls)}`);
}
