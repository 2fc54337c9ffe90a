"""Arrival trees for the watcher tests, built in a temporary folder."""
import pathlib


def make_file(path, size=16):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"v" * size)
    return path


def grow(path, data=b"x"):
    """Appends to the file, as a download tool does."""
    with open(path, "ab") as file:
        file.write(data)


def make_release(folder, name=None, torrent=True, nfo=True):
    """A finished release folder: its torrent and NFO beside the video."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    stem = name or folder.name
    if torrent:
        (folder / f"{stem}.torrent").write_bytes(b"d4:infoe")
    if nfo:
        (folder / f"{stem}.nfo").write_text("nfo", encoding="utf-8")
    return folder
