"""What a terminal of a given width shows once it has received some output:
enough of a VT100 for the screens of rich (printing with automatic wrap,
carriage return, line feed, backspace, cursor moves, erasing in the line and
below, styles and modes set aside). The screen grows downwards as a
terminal's scrollback does."""
import re

SEQUENCE = re.compile(r"\x1b\[([0-9;?]*)([A-Za-z])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()][0-9A-Za-z]|\x1b[=>78]")


def screen_lines(output, columns):
    """The lines shown after `output` (bytes) on `columns` columns, blanks at their ends removed."""
    text = output.decode("utf-8", errors="replace") if isinstance(output, bytes) else output
    lines = [[]]
    row = col = 0
    pending_wrap = False

    def line(at):
        while len(lines) <= at:
            lines.append([])
        return lines[at]

    def put(ch):
        nonlocal row, col, pending_wrap
        if pending_wrap:
            row, col, pending_wrap = row + 1, 0, False
        cells = line(row)
        cells.extend(" " * (col + 1 - len(cells)))
        cells[col] = ch
        if col == columns - 1:
            pending_wrap = True
        else:
            col += 1

    position = 0
    for found in list(SEQUENCE.finditer(text)) + [None]:
        end = found.start() if found else len(text)
        for ch in text[position:end]:
            if ch == "\r":
                col, pending_wrap = 0, False
            elif ch == "\n":
                row, pending_wrap = row + 1, False
                line(row)
            elif ch == "\b":
                col, pending_wrap = max(0, col - 1), False
            elif ch >= " ":
                put(ch)
        if found is None:
            break
        position = found.end()
        if found.group(2) is None:
            continue
        params, command = found.group(1), found.group(2)
        count = int(params) if params.isdigit() else None
        if command in "ABCDGKJ":
            pending_wrap = False
        if command == "A":
            row = max(0, row - (count or 1))
        elif command == "B":
            row += count or 1
            line(row)
        elif command == "C":
            col = min(columns - 1, col + (count or 1))
        elif command == "D":
            col = max(0, col - (count or 1))
        elif command == "G":
            col = min(columns - 1, (count or 1) - 1)
        elif command == "K":
            cells = line(row)
            if count in (None, 0):
                del cells[col:]
            elif count == 1:
                cells[:col + 1] = " " * min(len(cells), col + 1)
            else:
                cells.clear()
        elif command == "J" and count in (None, 0):
            del line(row)[col:]
            del lines[row + 1:]
    return ["".join(cells).rstrip() for cells in lines]
