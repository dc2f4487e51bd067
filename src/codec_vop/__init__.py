"""Fast codecs for configuration and data languages."""

from importlib.metadata import version

__version__ = version("codec_vop")
