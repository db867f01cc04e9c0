'use strict';
// Checks the links of the project's pages (README.md, docs/*.md,
// bench/README.md): every relative link names a file or folder that exists,
// and every #anchor a heading of its page, as GitHub makes anchors from
// headings. Links to other sites are not followed.
//
// First the checker is tried on tests/docs/fixture, whose broken links it
// must find exactly, so a checker that finds nothing fails too.
//
//   node tests/docs/links_test.js <source dir>

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

// The anchor GitHub gives a heading's text: its rendered text in lower
// case, every character but letters, digits, '_', '-' and spaces dropped,
// each space a hyphen.
function slug(heading) {
  const text = heading
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1') // a link shows its text
    .replace(/<[^>]*>/g, '') // inline HTML shows nothing of its tags
    .replace(/[`*]/g, '') // code and emphasis marks
    .trim()
    .toLowerCase();
  return text.replace(/[^\p{L}\p{M}\p{N}\p{Pc}\- ]/gu, '').replace(/ /g, '-');
}

// The lines of `text` outside fenced code blocks, with their numbers, and
// in `text` with inline code spans blanked (a link in code is no link).
function proseLines(text) {
  const lines = [];
  let fence = null;
  text.split('\n').forEach((line, i) => {
    const opens = line.match(/^ {0,3}(`{3,}|~{3,})/);
    if (fence) {
      if (opens && opens[1][0] === fence[0] && opens[1].length >= fence.length) fence = null;
      return;
    }
    if (opens) {
      fence = opens[1];
      return;
    }
    const text = line.replace(/(`+)(?:(?!\1).)+?\1/g, (code) => ' '.repeat(code.length));
    lines.push({ number: i + 1, raw: line, text });
  });
  return lines;
}

// The anchors of a page: one a heading, repeats numbered -1, -2, ...
function anchorsOf(text) {
  const anchors = new Set();
  const seen = new Map();
  for (const { raw: line } of proseLines(text)) {
    const heading = line.match(/^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$/);
    if (heading) {
      const base = slug(heading[1]);
      const count = seen.get(base) || 0;
      seen.set(base, count + 1);
      anchors.add(count === 0 ? base : `${base}-${count}`);
    }
    for (const named of line.matchAll(/<a\s+(?:name|id)="([^"]+)"/g)) anchors.add(named[1]);
  }
  return anchors;
}

// The links of a page: inline links and reference definitions.
function linksOf(text) {
  const links = [];
  for (const { number, text: line } of proseLines(text)) {
    for (const inline of line.matchAll(/\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)/g))
      links.push({ line: number, target: inline[1] });
    const reference = line.match(/^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)/);
    if (reference) links.push({ line: number, target: reference[1] });
  }
  return links;
}

// The broken links of `files` (paths relative to `root`), as
// "<file>:<line>: <what is wrong>".
function brokenLinks(root, files) {
  const texts = new Map();
  const read = (file) => {
    if (!texts.has(file)) texts.set(file, fs.readFileSync(file, 'utf8'));
    return texts.get(file);
  };
  const broken = [];
  for (const file of files) {
    const absolute = path.join(root, file);
    for (const { line, target } of linksOf(read(absolute))) {
      const where = `${file}:${line}`;
      if (/^[a-z][a-z0-9+.-]*:/i.test(target)) continue; // another site, mailto:
      if (target === '') {
        broken.push(`${where}: empty link`);
        continue;
      }
      const hash = target.indexOf('#');
      const pathPart = decodeURIComponent(hash < 0 ? target : target.slice(0, hash));
      const anchor = hash < 0 ? null : decodeURIComponent(target.slice(hash + 1));
      const linked = pathPart === '' ? absolute : path.resolve(path.dirname(absolute), pathPart);
      if (!fs.existsSync(linked)) {
        broken.push(`${where}: no file ${pathPart}`);
        continue;
      }
      if (anchor === null) continue;
      if (!linked.endsWith('.md') || !fs.statSync(linked).isFile()) {
        broken.push(`${where}: #${anchor} in ${pathPart}, which is no page`);
        continue;
      }
      if (!anchorsOf(read(linked)).has(anchor))
        broken.push(`${where}: no heading for #${anchor} in ${path.relative(root, linked)}`);
    }
  }
  return broken;
}

function pagesOf(root) {
  const docs = fs
    .readdirSync(path.join(root, 'docs'))
    .filter((name) => name.endsWith('.md'))
    .sort()
    .map((name) => path.join('docs', name));
  return ['README.md', ...docs, path.join('bench', 'README.md')];
}

function main() {
  const root = process.argv[2];
  if (!root) {
    console.error('usage: node links_test.js <source dir>');
    process.exit(2);
  }

  const fixture = path.join(__dirname, 'fixture');
  assert.deepEqual(brokenLinks(fixture, ['page.md', 'other.md']), [
    'page.md:9: no file missing.md',
    'page.md:10: no heading for #settings-2 in other.md',
    'page.md:11: no heading for #no-such-heading in page.md',
    'page.md:12: no heading for #Settings in other.md',
    'page.md:13: #top in ../fixture, which is no page',
    'page.md:19: no file gone.md',
    'other.md:9: no heading for #the-local-record-store in page.md',
  ]);

  const broken = brokenLinks(root, pagesOf(root));
  if (broken.length > 0) {
    console.error(`Broken links:\n${broken.join('\n')}`);
    process.exit(1);
  }
  console.log(`links: every link of ${pagesOf(root).join(', ')} leads somewhere`);
}

main();
