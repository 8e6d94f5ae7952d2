// Lists the npm packages whose code or styles the build puts into the app, for the program's
// notices: the packages of every module in the page's and its worker's bundles, and those that
// the style sheets take in with @import and @plugin (Tailwind CSS and daisyUI, which Tailwind
// compiles into the CSS without a module of their own). Written beside the build's output as
// bundled-packages.json.
import fs from 'node:fs';
import path from 'node:path';

// The package of a file under node_modules ("preact", "@tanstack/virtual-core").
function packageOf(file) {
  const parts = file.split(/[\\/]/);
  const at = parts.lastIndexOf('node_modules');
  if (at < 0) return null;
  return parts[at + 1].startsWith('@') ? `${parts[at + 1]}/${parts[at + 2]}` : parts[at + 1];
}

export function bundledPackages() {
  const found = new Set();
  let outDir = '';
  const record = (id) => {
    // The bundler's own helpers.
    if (id.startsWith('\0rolldown/')) found.add('rolldown');
    // The wrapper that starts an inlined worker is Vite's.
    else if (/\?worker\b/.test(id)) found.add('vite');
    else if (id.startsWith('\0')) throw new Error(`bundled module ${JSON.stringify(id)} has no package to credit`);
    else {
      const name = packageOf(id);
      if (name) found.add(name);
    }
  };
  const plugin = {
    name: 'kestrove:bundled-packages',
    enforce: 'pre',
    configResolved(config) {
      outDir = path.resolve(config.root, config.build.outDir);
    },
    async transform(code, id) {
      if (!/\.css(\?|$)/.test(id)) return null;
      for (const match of code.matchAll(/@(?:import|plugin)\s+(?:url\()?["']([^"'.\/][^"']*)["']/g)) {
        const resolved = await this.resolve(match[1], id);
        if (!resolved) throw new Error(`${id} takes in ${match[1]}, which does not resolve`);
        record(resolved.id);
      }
      return null;
    },
    generateBundle(_, bundle) {
      for (const output of Object.values(bundle)) {
        if (output.type === 'chunk') for (const id of Object.keys(output.modules)) record(id);
      }
    },
  };
  return {
    plugin,
    // The worker is bundled by a build of its own, whose modules count too.
    workerPlugin: { ...plugin, name: 'kestrove:bundled-packages-worker', configResolved() {} },
    write: {
      name: 'kestrove:bundled-packages-list',
      closeBundle() {
        fs.writeFileSync(path.join(outDir, 'bundled-packages.json'), JSON.stringify([...found].sort(), null, 2) + '\n');
      },
    },
  };
}
