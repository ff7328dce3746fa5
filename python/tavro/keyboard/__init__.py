"""The keyboard: keys and their names, chords and held keys, typed text, and the typing layouts."""
