// Checks the front end's one-way layers: the rules in .dependency-cruiser.cjs
// over every module, then the folder graph (src/<layer> and
// src/features/<feature>, src/domain/<area>), which must have no cycle.
//
//   node scripts/check-architecture.mjs            check; exits 1 on any violation
//
// dependency-cruiser's command line refuses the Node.js of this machine, so
// its library is called directly.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { cruise } from 'dependency-cruiser';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
process.chdir(web);
const require = createRequire(import.meta.url);
const config = require(join(web, '.dependency-cruiser.cjs'));

const result = await cruise(['src'], { ...config.options, ruleSet: { forbidden: config.forbidden }, validate: true });
const modules = result.output.modules;

const isTest = (path) => /\.(test|bench|fixture)\.tsx?$|\/testing\/|\/testing\.tsx?$/.test(path);
/** The folder a module belongs to in the layer graph. */
function folderOf(path) {
  const parts = path.split('/');
  if (parts[0] !== 'src' || parts.length < 3) return null;
  if ((parts[1] === 'features' || parts[1] === 'domain') && parts.length > 3) return `${parts[1]}/${parts[2]}`;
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
// A folder that is part of a cycle, and a pair of folders that import each
// other: the folders form a one-way graph, so either is a violation.
const folderViolations = [];
const components = cycles();
for (const component of components) {
  for (const folder of component) folderViolations.push(`folder-cycle: ${folder} is in a cycle`);
}
for (const [from, targets] of edges) {
  for (const to of targets) {
    if (from < to && edges.get(to)?.has(from)) folderViolations.push(`folder-mutual: ${from} ↔ ${to}`);
  }
}

const found = [...new Set([...moduleViolations, ...folderViolations])].sort();
const largest = Math.max(0, ...components.map((component) => component.size));
const mutual = folderViolations.filter((entry) => entry.startsWith('folder-mutual: ')).length;
console.log(`front-end architecture: ${modules.length} modules, ${edges.size} folders, largest folder cycle ${largest}, ${mutual} mutual pairs, ${found.length} violations`);
if (found.length > 0) {
  const shown = 30;
  if (found.length > shown) console.error(`(the first ${shown} of ${found.length})`);
  for (const entry of found.slice(0, shown)) {
    const pair = entry.match(/^folder-mutual: (\S+) ↔ (\S+)$/);
    const example = pair ? `  (for example ${via.get(`${pair[1]} → ${pair[2]}`)} and ${via.get(`${pair[2]} → ${pair[1]}`)})` : '';
    console.error(`error ${entry}${example}`);
  }
  console.error(`${found.length} import(s) against the layers: import from your own layer or below, reach another feature through its index.ts, and move what two layers share down into domain/, shared/ or data/.`);
  process.exit(1);
}
