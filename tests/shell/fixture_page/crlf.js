function crlf() {
  return "a\\b";
}
