function lf() {
  return 1;
}
