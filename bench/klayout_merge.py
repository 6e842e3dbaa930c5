# Run by bench/check_merge.sh: klayout -b -r bench/klayout_merge.py -rd first=A -rd second=B
#   -rd merged=M -rd suffix=S
# M is `tessel -rw A B -suffix S`. KLayout reads all three; every cell of A must be in M under
# its own name, every cell of B under its own name or with S after it, and LayoutDiff must find
# each cell's tree the same in M as in its file (cells matched by their contents where the
# suffix renamed a child). Prints one line per cell that is missing or differs, then the counts.
import pya

a = pya.Layout()
a.read(first)
b = pya.Layout()
b.read(second)
m = pya.Layout()
m.read(merged)
for layout in (a, b):
    for info in layout.layer_infos():
        m.layer(info)
for info in m.layer_infos():
    a.layer(info)
    b.layer(info)
checked = 0
wrong = 0
references = 0
for layout, renamed in ((a, False), (b, True)):
    for cell in layout.each_cell():
        if cell.name == "$$$CONTEXT_INFO$$$":
            continue
        name = cell.name
        if renamed and m.cell(name + suffix) is not None and a.cell(name) is not None:
            name = name + suffix
        other = m.cell(name)
        checked += 1
        references += cell.child_instances()
        if other is None:
            print("missing %s" % cell.name)
            wrong += 1
            continue
        flags = pya.LayoutDiff.SmartCellMapping if renamed else 0
        if not pya.LayoutDiff().compare(cell, other, flags, 0):
            print("different %s (as %s)" % (cell.name, name))
            wrong += 1
print("%d cells with %d references of both files checked in the merged file, %d cells of it; %d wrong"
      % (checked, references, m.cells(), wrong))
