// Pieces of markup that several pages share.

// A card with a heading that names its section; `gap` spaces the body's rows.
export function TitledCard({ id, title, gap, children }) {
  return (
    <section class="card bg-base-100 shadow-sm" aria-labelledby={id}>
      <div class={'card-body ' + gap}>
        <h2 id={id} class="card-title">
          {title}
        </h2>
        {children}
      </div>
    </section>
  );
}

// A labelled one-line text input; `children` follow the input inside the label, and the other
// properties (placeholder, inputMode) go to the input.
export function TextField({ label, labelClass = 'flex flex-col gap-1', inputClass = 'input input-sm w-full', value, onValue, testId, children, ...input }) {
  return (
    <label class={labelClass}>
      <span class="text-sm font-semibold">{label}</span>
      <input type="text" class={inputClass} value={value} onInput={(e) => onValue(e.currentTarget.value)} data-testid={testId} {...input} />
      {children}
    </label>
  );
}


// The same rows as a table on wide screens and as one card each on narrow ones.
export function TableOrCards({ wideClass, testId, head, rows, cards }) {
  return (
    <>
      <div class={['hidden overflow-x-auto', wideClass, 'md:block'].filter(Boolean).join(' ')}>
        <table class="table table-sm" data-testid={testId}>
          <thead>{head}</thead>
          <tbody>{rows}</tbody>
        </table>
      </div>
      <div class="flex flex-col gap-2 md:hidden">{cards}</div>
    </>
  );
}
