"""Documents for the selection matrix's office suite and PDF viewer, written by
the test: one red sentence (found on the screen by its colour) above a black
line.
"""
SENTENCE = 'The quick brown fox jumps over the lazy dog.'
SECOND_LINE = 'A second line of plain words.'

WRITER_DOCUMENT = f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="Red" style:family="paragraph"><style:text-properties fo:font-size="20pt" fo:color="#ff0000"/></style:style>
<style:style style:name="Black" style:family="paragraph"><style:text-properties fo:font-size="20pt"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p text:style-name="Red">{SENTENCE}</text:p>
<text:p text:style-name="Black">{SECOND_LINE}</text:p>
</office:text></office:body></office:document>
'''


def pdf_document():
    """A one-page PDF with the two lines in Helvetica, the first in red."""
    content = (f'BT /F1 16 Tf 1 0 0 rg 40 760 Td ({SENTENCE}) Tj ET '
               f'BT /F1 16 Tf 0 0 0 rg 40 730 Td ({SECOND_LINE}) Tj ET').encode()
    objects = [b'<< /Type /Catalog /Pages 2 0 R >>',
               b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
               b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 500 800] /Contents 4 0 R '
               b'/Resources << /Font << /F1 5 0 R >> >> >>',
               b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream',
               b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
    out, offsets = bytearray(b'%PDF-1.4\n'), []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % number + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    out += b''.join(b'%010d 00000 n \n' % offset for offset in offsets)
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    return bytes(out)


def red_line(rows, x, y):
    """The box (left, top, right, bottom) of the red sentence in the screen's pixel `rows` (of
    (r, g, b)) read at (x, y), or None: the band of rows with the most red pixels (red icons of a
    toolbar are far smaller)."""
    red = [[i for i, (r, g, b) in enumerate(line) if r > 180 and g < 90 and b < 90] for line in rows]
    bands, current = [], []
    for j, found in enumerate(red):
        if found:
            current.append(j)
        elif current:
            bands.append(current)
            current = []
    bands.append(current)
    band = max(bands, key=lambda rows_of: sum(len(red[j]) for j in rows_of))
    if sum(len(red[j]) for j in band) < 200:
        return None
    columns = [i for j in band for i in red[j]]
    return x + min(columns), y + band[0], x + max(columns), y + band[-1]
