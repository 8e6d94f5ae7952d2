export function CalibrationPage() {
  return <p>Calibration controls are not available in the workbench yet.</p>;
}

export function NotFoundPage() {
  return (
    <div class="flex flex-col gap-2">
      <h2 class="text-2xl font-bold">Not found</h2>
      <p>The requested workbench page does not exist.</p>
    </div>
  );
}
