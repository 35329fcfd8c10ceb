// The image of the OCR window with its text regions and QR codes, which the
// user can pan and zoom.
import { TransformComponent, TransformWrapper } from 'react-zoom-pan-pinch';
import { convertFileSrc } from '../../host/path';
import type { OcrRegion, QrCodeResult } from '../types';

export interface OcrImageAreaProps {
  imagePath: string | null;
  width: number;
  height: number;
  regions: OcrRegion[] | null;
  qrCodes: QrCodeResult[] | null;
  overlay: boolean;
}

const percent = (value: number, total: number) => (total > 0 ? `${(value / total) * 100}%` : '0');

export function OcrImageArea({ imagePath, width, height, regions, qrCodes, overlay }: OcrImageAreaProps) {
  const box = (key: string, bbox: OcrRegion['bbox'], title: string, kind: string) => (
    <div
      key={key}
      className={`ocr-region ocr-region--${kind}`}
      data-ocr-region={kind}
      title={title}
      style={{ position: 'absolute', left: percent(bbox.x, width), top: percent(bbox.y, height), width: percent(bbox.width, width), height: percent(bbox.height, height) }}
    />
  );
  if (!imagePath) {
    return (
      <div className="ocr-image-area" data-testid="ocr-image-area" data-product-surface="ocr-image-preview">
        <div className="ocr-image-placeholder" />
      </div>
    );
  }
  return (
    <div className="ocr-image-area" data-testid="ocr-image-area" data-product-surface="ocr-image-preview">
      <TransformWrapper minScale={0.2} maxScale={8} limitToBounds={false} centerOnInit>
        <TransformComponent wrapperStyle={{ width: '100%', height: '100%' }}>
          <div style={{ position: 'relative', width: width || undefined, aspectRatio: width && height ? `${width} / ${height}` : undefined }}>
            <img src={convertFileSrc(imagePath)} alt="" draggable={false} style={{ display: 'block', width: '100%', height: '100%' }} />
            {overlay && regions?.map((r, i) => box(`r${i}`, r.bbox, r.text, 'text'))}
            {overlay && qrCodes?.map((q, i) => box(`q${i}`, q.bbox, q.content, 'qr'))}
          </div>
        </TransformComponent>
      </TransformWrapper>
    </div>
  );
}
