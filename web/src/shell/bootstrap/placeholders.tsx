// Pages whose own components are not in the program yet. Each is a named
// stand-in that the page's area replaces in routes.ts.

function Placeholder({ page, title }: { page: string; title: string }) {
  return (
    <div data-page={page} className="page-placeholder">
      {title}
    </div>
  );
}

export function OcrWindowPlaceholder() {
  return <Placeholder page="ocr" title="OCR" />;
}
