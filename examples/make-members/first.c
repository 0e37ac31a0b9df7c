int parts_first(int a) { return a * 3; }
