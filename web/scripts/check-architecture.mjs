// Checks the front end's one-way layers: the rules in .dependency-cruiser.cjs
// over every module, then the folder graph (src/<layer> and
// src/features/<feature>), which must have no cycle.
//
//   node scripts/check-architecture.mjs            check; exits 1 on a violation
//   node scripts/check-architecture.mjs --baseline write the known violations anew
//
// The known violations (architecture-known-violations.json) are the imports
// that broke the rules when the rules came in; they are still to be moved.
// Nothing new may join them, and an entry that no longer occurs is reported
// so that it is removed.
//
// dependency-cruiser's command line refuses the Node.js of this machine, so
// its library is called directly.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { cruise } from 'dependency-cruiser';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(web);
const require = createRequire(import.meta.url);
const config = require(join(web, '.dependency-cruiser.cjs'));
const knownPath = join(web, 'architecture-known-violations.json');
const writeBaseline = process.argv.includes('--baseline');

const result = await cruise(['src'], { ...config.options, ruleSet: { forbidden: config.forbidden }, validate: true });
const modules = result.output.modules;

const isTest = (path) => /\.(test|bench|fixture)\.tsx?$|\/testing\//.test(path);
/** The folder a module belongs to in the layer graph. */
function folderOf(path) {
  const parts = path.split('/');
  if (parts[0] !== 'src' || parts.length < 3) return null;
  if (parts[1] === 'features' && parts.length > 3) return `features/${parts[2]}`;
  return parts[1];
}

const moduleViolations = [];
for (const module of modules) {
  for (const dependency of module.dependencies) {
    for (const rule of dependency.rules ?? []) {
      if (rule.severity !== 'error') continue;
      const key = rule.name === 'no-circular'
        ? `${rule.name}: ${[module.source, ...(dependency.cycle ?? []).map((step) => step.name ?? step)].join(' → ')}`
        : `${rule.name}: ${module.source} → ${dependency.resolved}`;
      moduleViolations.push(key);
    }
  }
}

// The folder graph, tests left out: a test may put several layers together.
const edges = new Map();
const via = new Map();
for (const module of modules) {
  if (isTest(module.source)) continue;
  const from = folderOf(module.source);
  if (!from) continue;
  for (const dependency of module.dependencies) {
    const to = folderOf(dependency.resolved);
    if (!to || to === from || dependency.coreModule || dependency.couldNotResolve) continue;
    if (!edges.has(from)) edges.set(from, new Set());
    edges.get(from).add(to);
    const edge = `${from} → ${to}`;
    if (!via.has(edge)) via.set(edge, `${module.source} → ${dependency.resolved}`);
  }
}
/** Strongly connected components (Tarjan), each a set of folders. */
function cycles() {
  let next = 0;
  const index = new Map(), low = new Map(), stack = [], onStack = new Set(), found = [];
  const visit = (v) => {
    index.set(v, next); low.set(v, next); next += 1; stack.push(v); onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!index.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const component = new Set();
      let w;
      do { w = stack.pop(); onStack.delete(w); component.add(w); } while (w !== v);
      if (component.size > 1) found.push(component);
    }
  };
  for (const v of [...edges.keys()].sort()) if (!index.has(v)) visit(v);
  return found;
}
const folderViolations = [];
const components = cycles();
for (const component of components) {
  for (const from of component) {
    for (const to of edges.get(from) ?? []) {
      if (component.has(to)) folderViolations.push(`folder-cycle: ${from} → ${to}`);
    }
  }
}

const found = [...new Set([...moduleViolations, ...folderViolations])].sort();
if (writeBaseline) {
  writeFileSync(knownPath, `${JSON.stringify(found, null, 2)}\n`);
  console.log(`wrote ${found.length} known violations to ${knownPath}`);
  process.exit(0);
}
const known = new Set(existsSync(knownPath) ? JSON.parse(readFileSync(knownPath, 'utf8')) : []);
const fresh = found.filter((entry) => !known.has(entry));
const gone = [...known].filter((entry) => !found.includes(entry));

const largest = Math.max(0, ...components.map((component) => component.size));
console.log(`front-end architecture: ${modules.length} modules, ${edges.size} folders, largest folder cycle ${largest}, ${found.length} known violations`);
for (const entry of gone) console.log(`no longer occurs (remove it from architecture-known-violations.json): ${entry}`);
if (fresh.length > 0) {
  for (const entry of fresh) {
    const edge = entry.startsWith('folder-cycle: ') ? via.get(entry.slice('folder-cycle: '.length)) : null;
    console.error(`error ${entry}${edge ? `  (for example ${edge})` : ''}`);
  }
  console.error(`${fresh.length} new import(s) against the layers: import from your own layer or below, reach another feature through its index.ts, and move what two layers share down into shared/ or data/.`);
  process.exit(1);
}
