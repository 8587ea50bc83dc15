% Calls vantrix(varargin{:}) with two outputs and prints one line: what it
% printed (line breaks as \n), its result and its second output.
function vantrix_call(varargin)
  printed = evalc("[result, row] = vantrix(varargin{:});");
  print_call(printed, result, row);
end
