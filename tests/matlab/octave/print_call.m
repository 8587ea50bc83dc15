% One line per vantrix call, for the relay harness to compare.
function print_call(printed, result, row)
  printf("printed=\"%s\" result=%s row=%s size=%dx%d\n", strrep(printed, "\n", "\\n"), ...
         mat2str(result), mat2str(row), rows(row), columns(row));
end
