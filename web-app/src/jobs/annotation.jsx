// A QR symbol's content: copied, and opened as well when it is an http or https address.
import { copyText, isHttpUrl, openExternal } from '../util.js';

export function annotationAction(annotation, event) {
  event.stopPropagation();
  copyText(annotation.content);
  if (isHttpUrl(annotation.content)) openExternal(annotation.content);
}

export function AnnotationLine({ annotation }) {
  const url = isHttpUrl(annotation.content);
  return (
    <div class="mt-1 flex items-center gap-2 text-sm">
      {url ? (
        <a
          href={new URL(annotation.content).href}
          class="link link-primary"
          aria-label={'Copy and open QR content: ' + annotation.label}
          target="_blank"
          rel="noopener noreferrer"
          onClick={(e) => {
            e.preventDefault();
            annotationAction(annotation, e);
          }}
        >
          {annotation.label}
        </a>
      ) : (
        <button
          type="button"
          class="link [overflow-wrap:anywhere] text-left"
          aria-label={'Copy QR content: ' + annotation.label}
          onClick={(e) => annotationAction(annotation, e)}
        >
          {annotation.label}
        </button>
      )}
      <button
        type="button"
        class="btn btn-xs"
        title="Copy QR content"
        onClick={(e) => {
          e.stopPropagation();
          copyText(annotation.content);
        }}
      >
        Copy
      </button>
    </div>
  );
}
