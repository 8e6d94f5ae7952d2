import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import tailwindcss from '@tailwindcss/vite';
import { bundledPackages } from './bundled_packages.js';

// The program embeds the built files under these exact names (app/http/frontend.cpp), so
// they are fixed here instead of content-hashed.
const fixedNames = {
  css: 'assets/index-B97lorfp.css',
  svg: 'assets/kestrove-B1MV89g8.svg',
};

const bundled = bundledPackages();

export default defineConfig({
  plugins: [bundled.plugin, preact({ prerender: { enabled: false } }), tailwindcss(), bundled.write],
  worker: { plugins: () => [bundled.workerPlugin] },
  build: {
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    rolldownOptions: {
      output: {
        entryFileNames: 'assets/index-vXJ8G_o4.js',
        chunkFileNames: 'assets/index-vXJ8G_o4.js',
        assetFileNames: (info) => {
          const name = (info.names && info.names[0]) || info.name || '';
          const ext = name.split('.').pop();
          if (fixedNames[ext]) return fixedNames[ext];
          throw new Error(`unexpected asset ${name} in the web app build`);
        },
        codeSplitting: false,
      },
    },
  },
});
