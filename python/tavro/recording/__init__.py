"""Recording the physical stream to a file, and replaying such a file on a box."""
