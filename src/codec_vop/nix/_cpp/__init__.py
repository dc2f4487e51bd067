"""The compiled Nix codec, ``nix_bindings``."""
