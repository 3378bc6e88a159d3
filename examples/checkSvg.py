"""Fails unless the file is a well-formed SVG document with at least one polygon in it."""
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"

root = ElementTree.parse(sys.argv[1]).getroot()
if root.tag != SVG + "svg":
    sys.exit(f"{sys.argv[1]}: the root element is {root.tag}, not an SVG document")
polygons = sum(1 for _ in root.iter(SVG + "polygon"))
if polygons == 0:
    sys.exit(f"{sys.argv[1]}: no polygons drawn")
print(f"{sys.argv[1]}: well-formed SVG, {polygons} polygons")
