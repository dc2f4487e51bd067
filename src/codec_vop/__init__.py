"""Fast codecs for configuration and data languages."""
