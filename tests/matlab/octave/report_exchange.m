% Runs vantrix_exchange(varargin{:}) and prints one line on standard output:
% "answer [...]" or "error <identifier>"; an error's message goes to
% standard error. Anything the module printed would show as well.
function report_exchange(varargin)
  try
    answer = vantrix_exchange(varargin{:});
    printf("answer %s class=%s size=%dx%d\n", mat2str(answer), class(answer), ...
           rows(answer), columns(answer));
  catch err
    printf("error %s\n", err.identifier);
    fprintf(stderr, "%s\n", err.message);
  end
end
