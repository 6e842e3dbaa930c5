# The jobs of bench/cut_and_merge.sh done the way a KLayout script does them:
#   klayout -b -r bench/klayout_cut_merge.py -rd input=FILE -rd cell=NAME -rd output=OUT
#     writes NAME with every cell it places;
#   klayout -b -r bench/klayout_cut_merge.py -rd input=FILE -rd second=FILE2 -rd output=OUT
#     reads both files into one layout (cells of one name become one) and writes it.
import pya

layout = pya.Layout()
layout.read(input)
options = pya.SaveLayoutOptions()
if "cell" in globals():
    options.select_cell(layout.cell(cell).cell_index())
if "second" in globals():
    layout.read(second)
layout.write(output, options)
