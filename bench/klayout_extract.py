# Run by bench/check_extracts.sh: klayout -b -r bench/klayout_extract.py -rd original=F -rd list=L
# L holds one line per root: the root's name, a tab, and the file `tessel -rw F -s ROOT` wrote.
# For each, KLayout's own LayoutDiff compares the root's cell tree in the original with the same
# cell's tree in the extracted file, and the extracted file must hold that tree's cells alone.
# Prints "same NAME" or "different NAME: why" per root.
import pya

a = pya.Layout()
try:
    a.read(original)
except Exception:
    print("unreadable")
    raise SystemExit(0)
for line in open(list, encoding="latin-1").read().splitlines():
    name, extracted = line.split("\t")
    b = pya.Layout()
    b.read(extracted)
    top_a = a.cell(name)
    top_b = b.cell(name)
    if top_a is None or top_b is None:
        print("different %s: the cell is missing" % name)
        continue
    tree = len(top_a.called_cells()) + 1
    if b.cells() != tree:
        print("different %s: %d cells written, %d in its tree" % (name, b.cells(), tree))
        continue
    # A layer that only cells outside the tree use is not in the extracted file: LayoutDiff
    # compares the layer tables too, so it is added there, empty.
    for info in a.layer_infos():
        b.layer(info)
    same = pya.LayoutDiff().compare(top_a, top_b, 0, 0)
    print(("same %s" if same else "different %s: LayoutDiff") % name)
