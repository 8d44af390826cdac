#!/usr/bin/env python3
"""Writes resources/icons/*.svg: the studio's action, tree and instruction icons.

All icons share one grid (24x24 view box, 2 px round strokes) and one small palette so that
menus, toolbars, the project tree and the instruction palette read as one family. The output is
plain SVG 1.1 with presentation attributes only (no CSS, filters or masks) so that Qt's SVG Tiny
renderer draws it exactly. Run from the repository root; the files are committed.
"""
import os
import sys

INK = "#2c3b45"      # neutral strokes
BLUE = "#0a618a"     # main accent (device strip logo colour)
BLUE_L = "#d9edf8"   # light fill (selection colour)
GREEN = "#2f8a4c"
GREEN_L = "#dff1e4"
RED = "#9f2d2d"
RED_L = "#f6e0e0"
AMBER = "#b87a0e"
AMBER_L = "#fbefd6"
WHITE = "#ffffff"
FONT = "DejaVu Sans, Segoe UI, Arial, sans-serif"

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="24" height="24" '
        'viewBox="0 0 24 24">\n')


def S(d, color=INK, w=2, fill="none", extra=""):
    return (f'<path d="{d}" fill="{fill}" stroke="{color}" stroke-width="{w}" '
            f'stroke-linecap="round" stroke-linejoin="round"{extra}/>')


def F(d, color=BLUE):
    return f'<path d="{d}" fill="{color}" stroke="none"/>'


def rect(x, y, w, h, stroke=INK, fill="none", rx=1.5, sw=2):
    return (f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{fill}" '
            f'stroke="{stroke}" stroke-width="{sw}" stroke-linejoin="round"/>')


def circle(cx, cy, r, stroke=INK, fill="none", sw=2):
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}" stroke="{stroke}" '
            f'stroke-width="{sw}"/>')


def text(x, y, s, size=7, color=BLUE, weight="bold", anchor="middle"):
    return (f'<text x="{x}" y="{y}" font-family="{FONT}" font-size="{size}" '
            f'font-weight="{weight}" fill="{color}" text-anchor="{anchor}">{s}</text>')


# ---- Ladder building blocks -------------------------------------------------------------

def wires(y=12, left=8, right=16):
    return S(f"M1 {y}H{left}M{right} {y}H23", INK)


def contact_shape(y=12, x1=8, x2=16, h=6, color=BLUE):
    return S(f"M{x1} {y-h}V{y+h}M{x2} {y-h}V{y+h}", color)


def coil_shape(color=BLUE, fill="none"):
    # two arcs  ( )
    return (S("M9 5.5C6 8 6 16 9 18.5", color, fill="none") +
            S("M15 5.5C18 8 18 16 15 18.5", color, fill="none"))


def box(label=None, size=6.5, fill=BLUE_L, stroke=BLUE, y=4, h=16, lw=True):
    out = ""
    if lw:
        out += S("M1 12H4M20 12H23", INK)
    out += rect(4, y, 16, h, stroke=stroke, fill=fill, rx=1.5)
    if label is not None:
        out += text(12, 14.4, label, size=size)
    return out


def box_head(label, size=5.2):
    """Function-block box with a header label and room for a pictogram below."""
    return (S("M1 12H4M20 12H23", INK) + rect(4, 3, 16, 18, stroke=BLUE, fill=WHITE, rx=1.5) +
            F("M5 4.2h14v4.6H5z", BLUE_L) + S("M4.5 9H19.5", BLUE, w=1) +
            text(12, 8, label, size=size))


ICONS = {}

# ---- instruction kinds ------------------------------------------------------------------
ICONS["contact"] = wires() + contact_shape()
ICONS["parallel_contacts"] = (
    S("M1 12H4M4 6V18M4 6H9M15 6H20M4 18H9M15 18H20M20 6V18M20 12H23", INK, w=1.6) +
    contact_shape(6, 9, 15, h=2.8) + contact_shape(18, 9, 15, h=2.8))
ICONS["coil"] = S("M1 12H7M17 12H23", INK) + coil_shape()
ICONS["set"] = S("M1 12H7M17 12H23", INK) + coil_shape(GREEN) + text(12, 15, "S", 8.5, GREEN)
ICONS["reset"] = S("M1 12H7M17 12H23", INK) + coil_shape(RED) + text(12, 15, "R", 8.5, RED)
ICONS["r_trig"] = wires() + contact_shape() + S("M12 16.5V7.5M9.5 10L12 7.5L14.5 10", GREEN, w=1.8)
ICONS["f_trig"] = wires() + contact_shape() + S("M12 7.5V16.5M9.5 14L12 16.5L14.5 14", RED, w=1.8)


def timer(label, wave):
    return box_head(label) + S(wave, GREEN, w=1.6)


ICONS["ton"] = timer("TON", "M6.5 18.5H10.5V12.5H17.5")      # on-delay: rise after a wait
ICONS["tof"] = timer("TOF", "M6.5 12.5H13.5V18.5H17.5")      # off-delay: fall after a wait
ICONS["tp"] = timer("TP", "M6.5 18.5H9V12.5H14V18.5H17.5")   # pulse
ICONS["ctu"] = box_head("CTU") + S("M12 19V12M9.3 14.6L12 11.9L14.7 14.6", GREEN, w=1.8)
ICONS["ctd"] = box_head("CTD") + S("M12 11.5V18.5M9.3 15.9L12 18.6L14.7 15.9", RED, w=1.8)

for kind, sym in {"eq": "=", "ne": "≠", "gt": "&gt;", "ge": "≥", "lt": "&lt;", "le": "≤"}.items():
    ICONS[kind] = box(sym, size=11) if False else (
        S("M1 12H4M20 12H23", INK) + rect(4, 4, 16, 16, stroke=BLUE, fill=BLUE_L) +
        text(12, 16.2, sym, size=11.5))

ICONS["move"] = (box(None) + S("M7 12H16M13 9L16 12L13 15", BLUE))
ICONS["add"] = box(None) + S("M12 7.5V16.5M7.5 12H16.5", BLUE)
ICONS["sub"] = box(None) + S("M7.5 12H16.5", BLUE)
ICONS["mul"] = box(None) + S("M8.5 8.5L15.5 15.5M15.5 8.5L8.5 15.5", BLUE)
ICONS["div"] = (box(None) + S("M7.5 12H16.5", BLUE) +
                f'<circle cx="12" cy="8.3" r="1.4" fill="{BLUE}"/>'
                f'<circle cx="12" cy="15.7" r="1.4" fill="{BLUE}"/>')
ICONS["mod"] = (box(None) + S("M15.5 8L8.5 16", BLUE) +
                circle(8.9, 8.9, 1.5, BLUE, sw=1.6) + circle(15.1, 15.1, 1.5, BLUE, sw=1.6))
ICONS["limit"] = (box_head("LIM") + S("M6.5 12.5H17.5M6.5 19H17.5", RED, w=1) +
                  S("M6.5 17L8.5 12.5H14L16 19", GREEN, w=1.6))
ICONS["analog_read"] = (box_head("AI") +
                        S("M6.5 15.5C8 11 9.5 11 11 15.5S14 20 15.5 15.5S17.5 13 17.5 13",
                          GREEN, w=1.6))
ICONS["scale"] = (box_head("SCL") + S("M6.5 19L17.5 11.5", GREEN, w=1.6) +
                  S("M6.5 11.5V19H17.5", INK, w=1))
ICONS["pwm_write"] = (box_head("PWM") +
                      S("M6.5 18.5H7.5V12.5H10V18.5H11.5V12.5H14V18.5H15V12.5H17.5", GREEN, w=1.4))
ICONS["call_sub"] = (box(None) + rect(8, 8, 8, 8, stroke=BLUE, fill=WHITE, rx=1, sw=1.6) +
                     S("M6 12H11M9 10L11 12L9 14", INK, w=1.6))
ICONS["call_st"] = box("ST", size=7.5)
ICONS["nop"] = (S("M1 12H23", INK) +
                rect(5, 7, 14, 10, stroke=INK, fill=WHITE, rx=1.5, sw=1.4) +
                text(12, 14.2, "NOP", size=5.5, color=INK))

# ---- actions ----------------------------------------------------------------------------
DOC = "M6 2.5H14L19 7.5V21.5H6Z"
FOLD = "M14 2.5V7.5H19"
ICONS["new"] = (S(DOC, INK, fill=WHITE) + S(FOLD, INK, w=1.6) +
                circle(17, 17.5, 5, GREEN, fill=GREEN, sw=0) + S("M17 15V20M14.5 17.5H19.5", WHITE, w=1.8))
ICONS["open"] = (S("M2.5 6V19.5H19L21.5 11H6.5L3 19", INK, fill=AMBER_L) +
                 S("M2.5 6V5H9L11 7H18.5V11", INK))
FLOPPY = "M4 3.5H16.5L20.5 7.5V20.5H4Z"
ICONS["save"] = (S(FLOPPY, BLUE, fill=BLUE_L) + rect(7.5, 3.5, 8, 5, stroke=BLUE, fill=WHITE, rx=0.5, sw=1.6) +
                 rect(7, 13, 10, 7.5, stroke=BLUE, fill=WHITE, rx=0.5, sw=1.6))
ICONS["save_as"] = (S("M3.5 3.5H14L17.5 7V11M10.5 20.5H3.5V3.5", BLUE, fill=BLUE_L) +
                    rect(6.5, 3.5, 6.5, 4.5, stroke=BLUE, fill=WHITE, rx=0.5, sw=1.6) +
                    S("M13.5 20.5L14 17.5L20 11.5L22.5 14L16.5 20Z", AMBER, fill=AMBER_L, w=1.6))
ICONS["import"] = (S("M4 14.5V20H20V14.5", INK) + S("M12 3V14.5M7.5 10L12 14.5L16.5 10", BLUE))
ICONS["exit"] = (S("M13 3.5H5V20.5H13", INK) + S("M10 12H21M17 8L21 12L17 16", RED))
ICONS["undo"] = S("M8 4.5L3.5 9L8 13.5M3.5 9H14.5A5.5 5.5 0 0 1 14.5 20H9", BLUE)
ICONS["redo"] = S("M16 4.5L20.5 9L16 13.5M20.5 9H9.5A5.5 5.5 0 0 0 9.5 20H15", BLUE)
ICONS["copy"] = (rect(8.5, 8.5, 12, 13, stroke=BLUE, fill=BLUE_L) +
                 S("M5.5 15.5H4.5A1 1 0 0 1 3.5 14.5V3.5A1 1 0 0 1 4.5 2.5H14.5A1 1 0 0 1 15.5 3.5V4.5", INK))
ICONS["cut"] = (circle(6.5, 17.5, 3, INK) + circle(17.5, 17.5, 3, INK) +
                S("M8.6 15.3L18 3M15.4 15.3L6 3", BLUE))
ICONS["paste"] = (rect(4, 4.5, 13, 17, stroke=INK, fill=AMBER_L) +
                  rect(7.5, 2.5, 6, 4, stroke=INK, fill=WHITE, rx=1, sw=1.6) +
                  rect(11, 10.5, 10, 11, stroke=BLUE, fill=WHITE, rx=1, sw=1.8) +
                  S("M13.5 14H18.5M13.5 17.5H17", BLUE, w=1.4))
ICONS["delete"] = (S("M3.5 6H20.5M9 6V3.5H15V6", RED) +
                   S("M5.5 6L6.7 20.5H17.3L18.5 6", RED, fill=RED_L) + S("M10 10V16.5M14 10V16.5", RED, w=1.6))
ICONS["edit_inline"] = (S("M3 21H21", INK, w=1.6) +
                        S("M5 17.5L5.7 13.7L15.5 3.9L19.1 7.5L9.3 17.3Z", BLUE, fill=BLUE_L) +
                        S("M13.3 6.1L16.9 9.7", BLUE, w=1.6))
ICONS["comment"] = (S("M4 4.5H20V16H10.5L6 20V16H4Z", BLUE, fill=BLUE_L) +
                    S("M7.5 8.5H16.5M7.5 12H13.5", BLUE, w=1.6))
ICONS["properties"] = (S("M4 6H20M4 12H20M4 18H20", INK, w=1.6) +
                       circle(8, 6, 2.2, BLUE, fill=WHITE) + circle(15.5, 12, 2.2, BLUE, fill=WHITE) +
                       circle(10, 18, 2.2, BLUE, fill=WHITE))
ICONS["tags"] = (S("M3 4.5V11.3L12.7 21L21 12.7L11.3 3H4.5A1.5 1.5 0 0 0 3 4.5Z", BLUE, fill=BLUE_L) +
                 circle(7.5, 7.5, 1.6, BLUE, fill=WHITE, sw=1.6))
ICONS["crossref"] = (circle(10, 10, 6, BLUE, fill=BLUE_L) + S("M14.5 14.5L21 21", INK, w=2.6) +
                     S("M7 10H13M11 8L13 10L11 12", BLUE, w=1.5))
ICONS["network"] = (S("M3 3V21M21 3V21", INK) + S("M3 9H8.5M15.5 9H21", INK, w=1.6) +
                    S("M8.5 5.5V12.5M15.5 5.5V12.5", BLUE) +
                    S("M10 18H14M12 16V20", GREEN, w=1.8))
ICONS["branch_add"] = (S("M2 8H22M5 8V16H9M15 16H19V8", INK, w=1.6) +
                       S("M9 13V19M15 13V19", BLUE) + S("M12 2.5V6.5M10 4.5H14", GREEN, w=1.6))
ICONS["branch_left"] = (S("M2 7H22M11 7V15H19V7", INK, w=1.6) +
                        S("M10 15H3M6 12L3 15L6 18", GREEN, w=1.8) + S("M14 12V18", BLUE, w=1.8))
ICONS["branch_right"] = (S("M2 7H22M5 7V15H13V7", INK, w=1.6) +
                         S("M14 15H21M18 12L21 15L18 18", GREEN, w=1.8) + S("M10 12V18", BLUE, w=1.8))
ICONS["subroutine"] = (rect(3, 4, 18, 16, stroke=BLUE, fill=BLUE_L) + S("M3 9H21", BLUE, w=1.6) +
                       S("M6.5 14.5H9M15 14.5H17.5M9 12V17M15 12V17", INK, w=1.6))
ICONS["call"] = (rect(9, 4, 12, 16, stroke=BLUE, fill=BLUE_L) +
                 S("M2.5 12H13M10 9L13 12L10 15", INK) + S("M16.5 8.5V15.5", BLUE, w=1.6))
ICONS["st"] = (S(DOC, INK, fill=WHITE) + S(FOLD, INK, w=1.6) +
               S("M8.5 11H13.5M8.5 14.5H16.5M8.5 18H12", BLUE, w=1.6))
ICONS["online"] = (circle(12, 12, 9.5, GREEN, fill=GREEN_L) + F("M9.5 7.5V16.5L17 12Z", GREEN))
ICONS["compile"] = (S("M12 2.8L13.8 3.1L14.4 5.2L16.2 6.2L18.3 5.6L19.6 6.9L19 9L20 10.8L22.1 11.4"
                      "V13.2L20 13.8L19 15.6L19.6 17.7L18.3 19L16.2 18.4L14.4 19.4L13.8 21.5H12"
                      "L11.4 19.4L9.6 18.4L7.5 19L6.2 17.7L6.8 15.6L5.8 13.8L3.7 13.2V11.4L5.8 10.8"
                      "L6.8 9L6.2 6.9L7.5 5.6L9.6 6.2L11.4 5.2Z", BLUE, fill=BLUE_L, w=1.6) +
                    S("M9.5 12.5L11.7 14.7L15.5 10.3", GREEN, w=2))
CHIP = (rect(11, 7, 10, 10, stroke=BLUE, fill=BLUE_L, rx=1.2) +
        S("M13.5 7V4.5M16 7V4.5M18.5 7V4.5M13.5 17V19.5M16 17V19.5M18.5 17V19.5", BLUE, w=1.4))
ICONS["upload"] = CHIP + S("M2 12H9M6 9L9 12L6 15", GREEN)
ICONS["download_plc"] = (rect(3, 7, 10, 10, stroke=BLUE, fill=BLUE_L, rx=1.2) +
                         S("M5.5 7V4.5M8 7V4.5M10.5 7V4.5M5.5 17V19.5M8 17V19.5M10.5 17V19.5", BLUE, w=1.4) +
                         S("M15 12H22M19 9L22 12L19 15", AMBER))
ICONS["hardware"] = (rect(6, 6, 12, 12, stroke=BLUE, fill=BLUE_L, rx=1.5) +
                     rect(9.5, 9.5, 5, 5, stroke=BLUE, fill=WHITE, rx=0.5, sw=1.4) +
                     S("M9.5 6V3M14.5 6V3M9.5 18V21M14.5 18V21M6 9.5H3M6 14.5H3M18 9.5H21M18 14.5H21", INK, w=1.6))
ICONS["arduino"] = (rect(2.5, 5, 19, 14, stroke="#00727a", fill="#dcf0f1", rx=1.8) +
                    rect(1.5, 8, 4, 4.5, stroke="#00727a", fill=WHITE, rx=0.6, sw=1.4) +
                    S("M9 8H18.5M9 16H18.5", "#00727a", w=1.4, extra=' stroke-dasharray="1 1.5"') +
                    rect(10.5, 10.2, 6, 3.6, stroke="#00727a", fill="#00727a", rx=0.5, sw=1))
ICONS["library"] = (rect(3.5, 4, 4, 16.5, stroke=BLUE, fill=BLUE_L, rx=0.8, sw=1.8) +
                    rect(8.5, 4, 4, 16.5, stroke=INK, fill=WHITE, rx=0.8, sw=1.8) +
                    S("M14 5.5L17.6 4.6L21.3 19.8L17.7 20.7Z", AMBER, fill=AMBER_L, w=1.8) +
                    S("M3.5 8H7.5M8.5 8H12.5M3.5 16.5H7.5M8.5 16.5H12.5", INK, w=1.2))
ICONS["core"] = (S("M12 3L21 7.5L12 12L3 7.5Z", BLUE, fill=BLUE_L) +
                 S("M3 12L12 16.5L21 12", BLUE) + S("M3 16.5L12 21L21 16.5", INK))
ICONS["code"] = S("M8 7L3 12L8 17M16 7L21 12L16 17", BLUE) + S("M14 4.5L10 19.5", INK)
ICONS["help"] = (circle(12, 12, 9.5, BLUE, fill=BLUE_L) +
                 S("M9.2 9.3A2.9 2.9 0 1 1 13.2 12C12.4 12.4 12 13 12 13.8V14.3", BLUE) +
                 f'<circle cx="12" cy="17.4" r="1.3" fill="{BLUE}"/>')
ICONS["about"] = (circle(12, 12, 9.5, BLUE, fill=BLUE_L) + S("M12 11V17", BLUE, w=2.4) +
                  f'<circle cx="12" cy="7.6" r="1.4" fill="{BLUE}"/>')


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "resources/icons"
    os.makedirs(out, exist_ok=True)
    for name, body in sorted(ICONS.items()):
        with open(os.path.join(out, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(HEAD + body.replace("><", ">\n<") + "\n</svg>\n")
    print(f"{len(ICONS)} icons written to {out}")


if __name__ == "__main__":
    main()
