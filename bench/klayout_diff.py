# Run by bench/compare.sh: klayout -b -r bench/klayout_diff.py -rd left=A -rd right=B
# Prints KLayout's own verdict on two files, "same" or "different", then one line "cell NAME"
# for every cell in which LayoutDiff reports a difference of its own (shapes, instances, a cell
# in one file only); a box that differs only because a child changed does not name the parent.
import pya

a = pya.Layout()
a.read(left)
b = pya.Layout()
b.read(right)
diff = pya.LayoutDiff()
named = []
current = [None]


def begin_cell(ca, cb):
    current[0] = (ca or cb).name


def note(*_):
    if current[0] is not None and current[0] not in named:
        named.append(current[0])


def only(cell):
    if cell.name not in named:
        named.append(cell.name)


diff.on_begin_cell = begin_cell
for event in ("polygon", "path", "box", "text", "edge", "edge_pair", "point", "instance"):
    for side in ("a", "b"):
        name = "on_%s_in_%s_only" % (event, side)
        if hasattr(diff, name):
            setattr(diff, name, note)
diff.on_cell_in_a_only = only
diff.on_cell_in_b_only = only
same = diff.compare(a, b, pya.LayoutDiff.Verbose)
print("same" if same else "different")
for name in named:
    print("cell " + name)
