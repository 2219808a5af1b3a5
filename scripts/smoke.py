"""Builds nothing itself: imports the installed module and shows what it offers."""
import osterbrook

print("transforms:", ", ".join(osterbrook.registered_transform_names()))
