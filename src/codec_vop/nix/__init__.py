"""Nix data: read and write the data subset of the Nix language."""
