"""The built-in typing layouts, one table each; ``tavro.get_layout`` reads them when first asked."""
