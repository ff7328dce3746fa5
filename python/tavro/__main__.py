"""python -m tavro: see ``tavro.cli``."""

from .cli import run

if __name__ == "__main__":
    run()
