import pathlib
import sys

# The probe module is built beside these tests.
sys.path.insert(0, str(pathlib.Path(__file__).parent))
