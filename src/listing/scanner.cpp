#include "listing/scanner.h"

namespace notalis {

void get_file_name(run_state& st) {
  st.temp_str.clear();
  while (st.done != 0) {
    if (st.tfile->eof()) return;
    st.temp_str = st.linebuf;
    put_line(st, st.temp_str);
    read_listing_line(st, st.linebuf);
  }
}

}  // namespace notalis
