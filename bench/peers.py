"""The outside programs and packages a benchmark measures against: each
benchmark checks them before any work and, when one is missing, stops with
one line saying how to install it."""
import importlib.util
import shutil
import sys

# name -> how to install it; the Python packages are found by import, the rest on the PATH.
INSTALL = {
    "mktorrent": "apt-get install mktorrent",
    "mkvmerge": "apt-get install mkvtoolnix",
    "mkvpropedit": "apt-get install mkvtoolnix",
    "cp": "apt-get install coreutils",
    "find": "apt-get install findutils",
    "mediainfo": "apt-get install mediainfo",
    "openssl": "apt-get install openssl",
    "torf": ".venv/bin/pip install torf",
}
PYTHON_PACKAGES = {"torf"}


def require(*names):
    missing = [name for name in names
               if (importlib.util.find_spec(name) is None if name in PYTHON_PACKAGES
                   else shutil.which(name) is None)]
    if missing:
        how = " ; ".join(dict.fromkeys(INSTALL[name] for name in missing))
        sys.exit(f"Pairs de mesure introuvables : {', '.join(missing)} -- installez-les : {how}")
