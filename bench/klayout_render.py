# KLayout's own render of a stream file, for comparing pictures and timing against -rp:
#   klayout -b -r bench/klayout_render.py -rd src=IN.gds -rd dst=OUT.png -rd px=2048 [-rd cell=NAME]
import pya

view = pya.LayoutView()
view.load_layout(src, True)
if "cell" in globals() and cell:
    layout = view.cellview(0).layout()
    view.select_cell(layout.cell(cell).cell_index(), 0)
view.max_hier()
view.zoom_fit()
box = view.box()
side = int(px)
if box.width() >= box.height():
    width, height = side, max(1, int(side * box.height() / max(box.width(), 1e-9)))
else:
    width, height = max(1, int(side * box.width() / max(box.height(), 1e-9))), side
view.save_image(dst, width, height)
