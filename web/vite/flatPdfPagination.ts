// The PDF layout library breaks a page run into pages one page at a time, and
// at every break it measured everything still left in the run again: once to
// draw the running head and footer for the page being cut, once more for the
// rest of the run. A 20-page report thus measured its text about 40 times
// over. This build step changes the library's page cutting so that each break
// costs what one page costs, with the same breaks and the same positions:
//
// - the running head and footer stand outside the text (absolutely placed),
//   so cutting a page needs them drawn but not the text measured again;
// - deciding where a page ends looks only at the blocks on that page, never
//   at the rest of the run (the library looked at every later block for each
//   block, whether it was on the page or not);
// - what is left after a break is measured again only as far as the next
//   page can reach; the blocks after that keep their measured heights and
//   move up by the same amount.
//
// The library is pinned (package-lock.json); each change names the exact text
// it replaces and the build stops if that text is not found, so an upgrade
// cannot silently drop the change.
import type { Plugin } from 'vite';

interface Edit {
  what: string;
  from: string;
  to: string;
}

const EDITS: Edit[] = [
  {
    what: 'look at later blocks only for blocks on the page',
    from: `        const child = nodes[i];
        const futureNodes = nodes.slice(i + 1);
        const futureFixedNodes = futureNodes.filter(isFixed);
        const nodeTop = getTop(child);
        const nodeHeight = child.box.height;
        const isOutside = height <= nodeTop;
        const shouldBreak$1 = shouldBreak(child, futureNodes, height, currentChildren);
        const shouldSplit = height + SAFETY_THRESHOLD < nodeTop + nodeHeight;
        const canWrap = getWrap(child);
        const fitsInsidePage = nodeHeight <= contentArea;
        if (isFixed(child)) {
            nextChildren.push(child);
            currentChildren.push(child);
            continue;
        }
        if (isOutside) {
            const box = Object.assign({}, child.box, { top: child.box.top - height });
            const next = Object.assign({}, child, { box });
            nextChildren.push(next);
            continue;
        }
`,
    to: `        const child = nodes[i];
        if (isFixed(child)) {
            nextChildren.push(child);
            currentChildren.push(child);
            continue;
        }
        const nodeTop = getTop(child);
        const nodeHeight = child.box.height;
        const isOutside = height <= nodeTop;
        if (isOutside) {
            const box = Object.assign({}, child.box, { top: child.box.top - height });
            const next = Object.assign({}, child, { box });
            nextChildren.push(next);
            continue;
        }
        const futureNodes = nodes.slice(i + 1);
        const futureFixedNodes = futureNodes.filter(isFixed);
        const shouldBreak$1 = shouldBreak(child, futureNodes, height, currentChildren);
        const shouldSplit = height + SAFETY_THRESHOLD < nodeTop + nodeHeight;
        const canWrap = getWrap(child);
        const fitsInsidePage = nodeHeight <= contentArea;
`,
  },
  {
    what: 'draw the page chrome without measuring the text again',
    from: `    const dynamicPage = resolveDynamicPage({ pageNumber }, page, fontStore, yoga);
    const height = page.style.height;`,
    to: `    const dynamicPage = resolveChromeOnly({ pageNumber }, page) ?? resolveDynamicPage({ pageNumber }, page, fontStore, yoga);
    const height = page.style.height;`,
  },
  {
    what: 'the chrome-only drawing',
    from: `const splitPage$1 = (page, pageNumber, fontStore, yoga) => {`,
    to: `// Where the only dynamic nodes are fixed, absolutely placed children of the
// page (running heads, footers), the text's layout does not depend on them:
// they are drawn for the page and laid out with it once it is cut.
const isChrome = (node) => isDynamic$1(node) && isFixed(node) && node.style?.position === 'absolute' && !(node.children || []).some(shouldResolveDynamicNodes);
const resolveChromeOnly = (props, page) => {
    const children = page.children || [];
    if (!children.some(isDynamic$1))
        return null;
    if (!children.every((child) => isChrome(child) || !shouldResolveDynamicNodes(child)))
        return null;
    return Object.assign({}, page, { children: children.map((child) => (isChrome(child) ? resolveDynamicNodes(props, child) : child)) });
};
const splitPage$1 = (page, pageNumber, fontStore, yoga) => {`,
  },
  {
    what: 'measure what is left only as far as the next page reaches',
    from: `    const nextPage = relayout(Object.assign({}, page, {
        props: nextProps,
        box: nextBox,
        children: nextChilds,
    }));`,
    to: `    const nextPage = relayoutAhead(Object.assign({}, page, {
        props: nextProps,
        box: nextBox,
        children: nextChilds,
    }), 2 * height, relayout);`,
  },
  {
    what: 'the measuring ahead',
    from: `const splitPage$1 = (page, pageNumber, fontStore, yoga) => {`,
    to: `// A column whose children stack from its top, with no height of its own to
// share out, lays out each child whatever follows it: its later children can
// be left out of a layout and stacked again after it from their heights.
const stacksFreely = (node, isPage = false) => !isText$2(node) && node.type !== P.Svg && node.type !== P.Image && node.type !== P.Canvas &&
    (node.children || []).length > 0 &&
    (node.style?.flexDirection ?? 'column') === 'column' &&
    (node.style?.justifyContent ?? 'flex-start') === 'flex-start' &&
    (node.style?.flexWrap ?? 'nowrap') === 'nowrap' &&
    !node.style?.rowGap && !node.style?.gap && (isPage ? isNil(node.box?.height) : isNil(node.style?.height) && isNil(node.style?.maxHeight)) &&
    !(node.children || []).some((child) => child.style?.float || child.style?.clear || (child.style?.position !== 'absolute' && (child.style?.flexGrow || child.style?.order)));
const inFlow = (node) => node.style?.position !== 'absolute';
const outerEnd = (node) => node.box.top + node.box.height + (node.box.marginBottom || 0);
// Leaves out of a page's layout the blocks that start past \`limit\` (in the
// page's coordinates), lays out the rest, and stacks the blocks left out
// below the last block laid out, each at its measured height. The page after
// a break is thereby measured as far as the page after it can reach, not to
// the end of the run; what is laid out is laid out exactly as before.
const relayoutAhead = (page, limit, relayout) => {
    const left = new Map();
    const trim = (node, path, reach) => {
        if (!stacksFreely(node, path.length === 0) || !node.box)
            return node;
        const children = node.children;
        let firstFlow = -1;
        let cut = -1;
        for (let i = 0; i < children.length; i += 1) {
            const child = children[i];
            if (!inFlow(child))
                continue;
            if (!child.box)
                return node;
            if (firstFlow < 0)
                firstFlow = i;
            else if (child.box.top >= reach) {
                cut = i;
                break;
            }
        }
        const kept = cut < 0 ? children : children.slice(0, cut);
        const trimmed = kept.map((child, i) => (inFlow(child) && child.box ? trim(child, path.concat(i), reach - child.box.top) : child));
        if (cut >= 0)
            left.set(path.join('/'), children.slice(cut));
        const changed = cut >= 0 || trimmed.some((child, i) => child !== kept[i]);
        return changed ? Object.assign({}, node, { children: trimmed }) : node;
    };
    const trimmedPage = trim(page, [], limit);
    if (left.size === 0)
        return relayout(page);
    const laid = relayout(trimmedPage);
    // Puts back what was left out, deepest first; returns how much taller the node grew.
    const restore = (node, path) => {
        if (!node.children || node.children.length === 0)
            return [node, 0];
        const key = path.join('/');
        let grew = 0;
        let lastFlow = -1;
        const children = node.children.map((child, i) => {
            if (!child.box)
                return child;
            const [restored, delta] = restore(child, path.concat(i));
            if (inFlow(child))
                lastFlow = i;
            if (delta === 0)
                return restored;
            return Object.assign({}, restored, { box: Object.assign({}, restored.box, { height: restored.box.height + delta }) });
        });
        if (lastFlow >= 0 && children[lastFlow] !== node.children[lastFlow])
            grew = outerEnd(children[lastFlow]) - outerEnd(node.children[lastFlow]);
        const tail = left.get(key);
        if (!tail)
            return [Object.assign({}, node, { children }), grew];
        const before = lastFlow >= 0 ? outerEnd(node.children[lastFlow]) : 0;
        let cursor = lastFlow >= 0 ? outerEnd(children[lastFlow]) : 0;
        for (const child of tail) {
            if (!inFlow(child)) {
                children.push(child);
                continue;
            }
            const top = cursor + (child.box.marginTop || 0);
            children.push(Object.assign({}, child, { box: Object.assign({}, child.box, { top }) }));
            cursor = top + child.box.height + (child.box.marginBottom || 0);
        }
        return [Object.assign({}, node, { children }), cursor - before];
    };
    const [restored, grew] = restore(laid, []);
    return grew === 0 || isNil(restored.box?.height) ? restored : Object.assign({}, restored, { box: Object.assign({}, restored.box, { height: restored.box.height + grew }) });
};
const splitPage$1 = (page, pageNumber, fontStore, yoga) => {`,
  },
];

const LIBRARY = /[\\/]node_modules[\\/]@react-pdf[\\/]layout[\\/]lib[\\/]index\.js$/;

export function applyFlatPagination(code: string): string {
  let out = code;
  for (const edit of EDITS) {
    const at = out.indexOf(edit.from);
    if (at < 0 || out.indexOf(edit.from, at + 1) >= 0) {
      throw new Error(`The PDF layout library is not the version this build changes (${edit.what}): check web/vite/flatPdfPagination.ts against it.`);
    }
    out = out.slice(0, at) + edit.to + out.slice(at + edit.from.length);
  }
  return out;
}

export function flatPdfPagination(): Plugin {
  return {
    name: 'corvane-flat-pdf-pagination',
    enforce: 'pre',
    transform(code, id) {
      if (!LIBRARY.test(id.split('?')[0])) return null;
      if (process.env.FLATDBG) console.log('FLAT PATCH APPLIED', id);
      return { code: applyFlatPagination(code), map: null };
    },
  };
}
