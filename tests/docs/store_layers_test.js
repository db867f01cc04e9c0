'use strict';
// Checks that the local record store's folder keeps its layers
// (src/vadu_local/README.md): a file includes only its own layer's files
// and lower layers', never a higher layer's, and no header includes itself
// through others. Lowest first: the log lines, shared by every layer and
// including none; disk/; db/; work/; http/; then the service, its options
// and main at the top. A file in a folder not named here fails, so a new
// layer is ranked before it is used.
//
// First the checker is tried on a small tree of its own, whose faults it
// must find exactly, so a checker that finds nothing fails too.
//
//   node tests/docs/store_layers_test.js <source dir>

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const kShared = new Set(['log_lines.hpp', 'log_lines.cpp']);
const kLayers = ['disk', 'db', 'work', 'http'];

// A file's rank (a path under src/vadu_local), or undefined for a folder
// with none.
function rank(file) {
  const parts = file.split('/');
  if (parts.length === 1) return kShared.has(file) ? 0 : kLayers.length + 1;
  if (parts.length !== 2) return undefined;
  const layer = kLayers.indexOf(parts[0]);
  return layer < 0 ? undefined : layer + 1;
}

// The faults of `files` (path under src/vadu_local -> text): each a line.
function faults(files) {
  const found = [];
  const includes = new Map();
  for (const [file, text] of files) {
    const mine = rank(file);
    if (mine === undefined) found.push(`${file}: in a folder with no layer`);
    const named = [];
    for (const match of text.matchAll(/^\s*#\s*include\s+"vadu_local\/([^"]+)"/gm)) {
      const target = match[1];
      named.push(target);
      if (!files.has(target)) {
        found.push(`${file}: includes vadu_local/${target}, which does not exist`);
        continue;
      }
      const theirs = rank(target);
      if (mine !== undefined && theirs !== undefined && theirs > mine)
        found.push(`${file}: includes vadu_local/${target} from a higher layer`);
    }
    includes.set(file, named);
  }
  // Cycles among headers: a depth-first walk, each cycle told once, by the
  // path that closes it.
  const state = new Map(); // absent: not seen; 1: on the path; 2: done
  const trail = [];
  function walk(file) {
    state.set(file, 1);
    trail.push(file);
    for (const next of includes.get(file) || []) {
      if (!files.has(next)) continue;
      if (state.get(next) === 1) {
        found.push(`cycle: ${trail.slice(trail.indexOf(next)).concat(next).join(' -> ')}`);
      } else if (!state.has(next)) {
        walk(next);
      }
    }
    trail.pop();
    state.set(file, 2);
  }
  for (const file of [...files.keys()].sort()) if (!state.has(file)) walk(file);
  return found;
}

function readTree(root) {
  const files = new Map();
  function visit(dir) {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) visit(full);
      else if (/\.(hpp|cpp)$/.test(entry.name))
        files.set(path.relative(root, full).split(path.sep).join('/'), fs.readFileSync(full, 'utf8'));
    }
  }
  visit(root);
  return files;
}

// The checker on a tree with one fault of each kind.
const sample = new Map([
  ['log_lines.hpp', ''],
  ['main.cpp', '#include "vadu_local/http/server.hpp"\n#include "vadu_local/log_lines.hpp"\n'],
  ['disk/room.hpp', '#include "vadu_local/log_lines.hpp"\n#include "vadu_local/db/store.hpp"\n'],
  ['db/store.hpp', '#include "vadu_local/disk/room.hpp"\n'],
  ['work/a.hpp', '#include "vadu_local/work/b.hpp"\n'],
  ['work/b.hpp', '#include "vadu_local/work/a.hpp"\n#include "vadu_local/work/gone.hpp"\n'],
  ['http/server.hpp', '#include "vadu_local/work/a.hpp"\n  #  include "vadu_local/db/store.hpp"\n'],
  ['extra/odd.hpp', ''],
]);
assert.deepEqual(faults(sample).sort(), [
  'cycle: db/store.hpp -> disk/room.hpp -> db/store.hpp',
  'cycle: work/a.hpp -> work/b.hpp -> work/a.hpp',
  'disk/room.hpp: includes vadu_local/db/store.hpp from a higher layer',
  'extra/odd.hpp: in a folder with no layer',
  'work/b.hpp: includes vadu_local/work/gone.hpp, which does not exist',
].sort());

const source = process.argv[2];
const found = faults(readTree(path.join(source, 'src', 'vadu_local')));
for (const line of found) console.error(line);
if (found.length) process.exit(1);
console.log('src/vadu_local keeps its layers');
