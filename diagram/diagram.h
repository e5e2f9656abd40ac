#pragma once
// Drawing the percentage tables of one file as the diagram, over what the picture already shows.

#include "diagram/canvas.h"
#include "stats/tables.h"

namespace bytedist {

// Draws frame, scale and grid, then the triples (yellow bars), pairs (maroon bars) and bytes (red
// polyline) over the picture, whose size gives W and H; scale is the percentage at the top of the
// axis, 1 to 100. Only the recorded entries of the tables are visited. Gives the same pixels as
// DrawDiagramLiteral.
void DrawDiagram(const PercentTables& tables, TBitmap& picture, int scale);

// The reference: every non-zero entry drawn as its own bar, in index order.
void DrawDiagramLiteral(ConstByteTable BytePercent, ConstPairTable PairPercent,
                        ConstTripleTable TriplePercent, TBitmap& picture, int scale);

}  // namespace bytedist
