import { useLayoutEffect, useState } from 'preact/hooks';
import { Virtualizer, elementScroll, measureElement, observeElementOffset, observeElementRect } from '@tanstack/virtual-core';

// Only the byte-panel entries in or near the panel's view are in the document; the others are
// space of their measured (or estimated) height.
export function useVirtualList({ count, getScrollElement, getItemKey, scrollMargin }) {
  const [, rerender] = useState(0);
  const options = {
    count,
    getScrollElement,
    getItemKey,
    estimateSize: () => 60,
    overscan: 10,
    scrollMargin,
    scrollPaddingStart: scrollMargin,
    scrollToFn: elementScroll,
    observeElementRect,
    observeElementOffset,
    measureElement,
    onChange: () => rerender((n) => n + 1),
  };
  const [list] = useState(() => new Virtualizer(options));
  list.setOptions(options);
  useLayoutEffect(() => list._didMount(), []);
  useLayoutEffect(() => list._willUpdate());
  return list;
}
