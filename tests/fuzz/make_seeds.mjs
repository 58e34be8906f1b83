// node make_seeds.mjs SEED_LISTS WPT_DIR OUT_DIR
// Writes one seed corpus folder per fuzz target under OUT_DIR: the cases of
// seeds/TARGET.txt (one JSON string per line, "#" lines are comments) and,
// for the URL targets, the cases of the web-platform-tests data.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [lists, wpt, out] = process.argv.slice(2);
const corpora = new Map();
const add = (target, text) => {
  if (!corpora.has(target)) corpora.set(target, new Set());
  corpora.get(target).add(text);
};

for (const file of readdirSync(lists).filter((f) => f.endsWith('.txt'))) {
  const target = file.slice(0, -4);
  for (const line of readFileSync(join(lists, file), 'utf8').split('\n')) {
    if (line.trim() === '' || line.startsWith('#')) continue;
    add(target, JSON.parse(line));
  }
}

const urlCases = JSON.parse(readFileSync(join(wpt, 'url/resources/urltestdata.json'), 'utf8'))
  .filter((c) => typeof c === 'object');
for (const c of urlCases) {
  add('url_parse', c.base == null ? c.input : `${c.input}\n${c.base}`);
  add('next_path', c.input);
  add('start_address', c.input);
}

// A pattern or input given as a dictionary, written as a constructor string
// or an address.
const fromParts = (d, fill) => {
  const p = (k) => d[k] ?? fill[k];
  let s = `${p('protocol')}://${p('hostname')}`;
  if (d.port) s += `:${d.port}`;
  s += p('pathname');
  if (d.search != null) s += `?${d.search}`;
  if (d.hash != null) s += `#${d.hash}`;
  return s;
};
const patternFill = { protocol: '*', hostname: '*', pathname: '*' };
const inputFill = { protocol: 'https', hostname: 'example.com', pathname: '/' };
const patternCases = JSON.parse(readFileSync(join(wpt, 'urlpattern/resources/urlpatterntestdata.json'), 'utf8'));
for (const c of patternCases) {
  const [pattern] = c.pattern ?? [];
  if (pattern == null) continue;
  const patternText = typeof pattern === 'string' ? pattern : fromParts(pattern, patternFill);
  const inputs = (c.inputs ?? []).filter((i) => i != null);
  if (inputs.length === 0) add('url_pattern', patternText);
  for (const input of inputs) {
    add('url_pattern', `${patternText}\n${typeof input === 'string' ? input : fromParts(input, inputFill)}`);
  }
}

rmSync(out, { recursive: true, force: true });
for (const [target, texts] of corpora) {
  const dir = join(out, target);
  mkdirSync(dir, { recursive: true });
  for (const text of texts) {
    const bytes = Buffer.from(text, 'utf8');
    writeFileSync(join(dir, createHash('sha1').update(bytes).digest('hex')), bytes);
  }
}
writeFileSync(join(out, '.made'), '');
