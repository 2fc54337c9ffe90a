"""Release preparation toolkit for the Vexa private tracker.

The submodules are C++ extension modules built into this folder.
"""
